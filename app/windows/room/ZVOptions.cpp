/*
 * Builds the audio and video options pane and applies each choice at once: the choice is stored in
 * the settings under its key and handed to the SDK through ConfigAVParam with a single dwMask bit.
 * Picture size, bandwidth and frame rate come from three combo boxes whose indexes point into
 * kSizes, kBandwidths and kRates. A video quality segment picks a preset trio of those indexes,
 * and any combo change reselects the segment that matches the current trio, or Custom. The voice
 * segment picks a codec index, and each of the four switches sends one voice flag. On each
 * non-spontaneous show the stored video choices are sent again, while the voice ones are only
 * shown.
 */
#include "app/windows/room/ZVOptions.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>

#include <array>
#include <utility>

#include "app/AppContext.h"
#include "app/AppText.h"
#include "app/ISdk.h"
#include "app/Settings.h"
#include "app/widgets/WindowKeys.h"
#include "sdk/facade/SZVAVParam.h"

namespace {

struct Size {
  int32_t width, height;
};
// Index i of each table is item i of second(), third() and fourth(), so texts and numbers must
// stay in the same order.
constexpr std::array<Size, 4> kSizes{{{320, 240}, {720, 576}, {1280, 720}, {1920, 1080}}};
constexpr std::array<int32_t, 7> kBandwidths{128, 256, 384, 512, 768, 1024, 2048};
constexpr std::array<int32_t, 5> kRates{10, 15, 20, 25, 30};

// The presets by segment: size, bandwidth and rate indexes.
struct Preset {
  int size, net, hz;
};
// Traced through the tables: segment 0 is 320x240, 128 kbps, 10 fps; segment 1 is 720x576, 512
// kbps, 20 fps; segment 2 is 1920x1080, 2048 kbps, 30 fps.
constexpr std::array<Preset, 3> kPresets{{{0, 0, 0}, {1, 3, 2}, {3, 6, 4}}};
// Custom is the segment id after the presets, the fourth segment button.
constexpr int kCustom = 3;

// Voice segment to the SDK's voice codec index.
constexpr std::array<int32_t, 3> kVoiceCodecs{0, 2, 3};

// The stored choices; a context without settings (a test's) reads and
// keeps nothing.
int Stored(const char* key) {
  const Settings* settings = AppContext::current().settings;
  // With no settings object every choice reads as index 0.
  return settings != nullptr ? settings->intValue(key) : 0;
}
void Store(const char* key, const QString& value) {
  if (Settings* settings = AppContext::current().settings) settings->setValue(key, value);
}

void Send(SZVAVParam& param) {
  // Every send sets video channel 0 before the call, whatever the caller filled in.
  param.nVideoChannel = 0;
  AppContext::current().sdk->ConfigAVParam(&param, true);
}

QButtonGroup* Segments(QWidget* owner, const char* name, const QStringList& titles, QHBoxLayout* row) {
  auto* group = new QButtonGroup(owner);
  group->setObjectName(name);
  // Exclusive, so checking one segment unchecks the others; each button's id is its title index,
  // which idClicked passes on.
  group->setExclusive(true);
  for (int i = 0; i < titles.size(); ++i) {
    auto* button = new QPushButton(titles[i], owner);
    // Named from the group name plus the index, for example videoQuality0 to videoQuality3.
    button->setObjectName(QStringLiteral("%1%2").arg(QLatin1String(name)).arg(i));
    button->setCheckable(true);
    group->addButton(button, i);
    row->addWidget(button);
  }
  return group;
}

void SelectSegment(QButtonGroup* group, int id) {
  // An id with no button, such as a stored value out of range, leaves the current check as it is.
  // setChecked emits no idClicked, so nothing is stored or sent from here.
  if (QAbstractButton* button = group->button(id)) button->setChecked(true);
}

QCheckBox* MakeSwitch(QWidget* owner, const char* name, const QString& title) {
  auto* box = new QCheckBox(title, owner);
  box->setObjectName(name);
  return box;
}

}  // namespace

ZVOptions::ZVOptions(QWidget* parent) : QWidget(parent) {
  setObjectName("ZVOptions");
  setWindowTitle(LibText("Audio and Video Options"));
  auto* form = new QFormLayout(this);

  size_ = new QComboBox(this);
  size_->setObjectName("size");
  size_->addItems(second());
  netWeight_ = new QComboBox(this);
  netWeight_->setObjectName("netWeight");
  netWeight_->addItems(third());
  hz_ = new QComboBox(this);
  hz_->setObjectName("hz");
  hz_->addItems(fourth());

  auto* videoRow = new QHBoxLayout;
  videoQuality_ =
      Segments(this, "videoQuality",
               {LibText("Fluent"), LibText("Standard"), LibText("High Definition"), LibText("Custom")}, videoRow);
  auto* voiceRow = new QHBoxLayout;
  voiceQuality_ = Segments(this, "voiceQuality", {LibText("Normal"), LibText("Good"), LibText("Best")}, voiceRow);

  vocNOC_ = MakeSwitch(this, "VocNOC", LibText("Noise Suppression"));
  vocAEC_ = MakeSwitch(this, "VocAEC", LibText("Echo Cancellation"));
  vocDSV_ = MakeSwitch(this, "VocDSV", LibText("DSV"));
  vocAGC_ = MakeSwitch(this, "VocAGC", LibText("Automatic Gain Control"));

  form->addRow(LibText("Video Quality"), videoRow);
  form->addRow(LibText("Picture Size"), size_);
  form->addRow(LibText("Bandwidth"), netWeight_);
  form->addRow(LibText("Frame Rate"), hz_);
  form->addRow(LibText("Voice Quality"), voiceRow);
  form->addRow(vocNOC_);
  form->addRow(vocAEC_);
  form->addRow(vocDSV_);
  form->addRow(vocAGC_);

  for (QComboBox* box : {size_, netWeight_, hz_}) {
    // activated fires only on a user's choice, not on setCurrentIndex, so changes made in code go
    // through SelectVideo instead.
    connect(box, &QComboBox::activated, this, [this, box] { comboBoxSelectionDidChange(box); });
  }
  connect(videoQuality_, &QButtonGroup::idClicked, this, &ZVOptions::videoSegment);
  connect(voiceQuality_, &QButtonGroup::idClicked, this, &ZVOptions::voiceSegment);
  connect(vocNOC_, &QAbstractButton::clicked, this, [this] { VocNOC(vocNOC_); });
  connect(vocAEC_, &QAbstractButton::clicked, this, [this] { VocAEC(vocAEC_); });
  connect(vocDSV_, &QAbstractButton::clicked, this, [this] { VocDSV(vocDSV_); });
  connect(vocAGC_, &QAbstractButton::clicked, this, [this] { VocAGC(vocAGC_); });

  // Reading order, row by row; each choice applies at once, so Esc just
  // closes the pane.
  WindowKeys keys;
  for (QAbstractButton* b : videoQuality_->buttons()) keys.tabOrder.push_back(b);
  keys.tabOrder << size_ << netWeight_ << hz_;
  for (QAbstractButton* b : voiceQuality_->buttons()) keys.tabOrder.push_back(b);
  keys.tabOrder << vocNOC_ << vocAEC_ << vocDSV_ << vocAGC_;
  ZVInstallWindowKeys(*this, std::move(keys));
}

QStringList ZVOptions::second() {
  return {QStringLiteral("320 x 240"), QStringLiteral("720 x 576"), QStringLiteral("1280 x 720"),
          QStringLiteral("1920 x 1080")};
}

QStringList ZVOptions::third() {
  return {QStringLiteral("128Kbps"), QStringLiteral("256Kbps"), QStringLiteral("384Kbps"), QStringLiteral("512Kbps"),
          QStringLiteral("768Kbps"), QStringLiteral("1Mbps"),   QStringLiteral("2Mbps")};
}

QStringList ZVOptions::fourth() {
  return {QStringLiteral("10"), QStringLiteral("15"), QStringLiteral("20"), QStringLiteral("25"), QStringLiteral("30")};
}

void ZVOptions::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Each showing, as the pane appears: the stored choices again.
  if (event->spontaneous()) return;
  initVoice();
  initVideo();
}

void ZVOptions::initVoice() {
  SelectSegment(voiceQuality_, Stored(Settings::kVoiceQuality));
  vocNOC_->setChecked(Stored(Settings::kVoiceNoc) != 0);
  vocAEC_->setChecked(Stored(Settings::kVoiceAec) != 0);
  vocDSV_->setChecked(Stored(Settings::kVoiceDsv) != 0);
  vocAGC_->setChecked(Stored(Settings::kVoiceAgc) != 0);
}

void ZVOptions::initVideo() {
  SelectSegment(videoQuality_, Stored(Settings::kVideoQuality));
  SelectVideo(Stored(Settings::kVideoSize), Stored(Settings::kVideoNetWeight), Stored(Settings::kVideoHz));
}

void ZVOptions::SelectVideo(int sizeIndex, int netIndex, int hzIndex) {
  const std::array<std::pair<QComboBox*, int>, 3> picks{{{size_, sizeIndex}, {netWeight_, netIndex}, {hz_, hzIndex}}};
  for (const auto& [box, index] : picks) {
    // Blocked so no listener on the box sees the trio half-updated while the three indexes are
    // being set.
    const QSignalBlocker quiet(box);
    // An index outside the list leaves no item selected.
    box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
  }
  // Run explicitly: a selection that keeps its index emits nothing, and
  // each value must still be stored and handed over.
  for (const auto& pick : picks) comboBoxSelectionDidChange(pick.first);
}

// A valid index fills a fresh parameter's matching field and dwMask bit, stores the index and
// sends it. An index of -1 or past the table stores and sends nothing, but the segment is still
// matched again.
void ZVOptions::comboBoxSelectionDidChange(QComboBox* box) {
  const int index = box->currentIndex();
  SZVAVParam param{};
  const char* key = nullptr;
  if (box == size_ && index >= 0 && index < static_cast<int>(kSizes.size())) {
    param.dwMask = kZVAVVideoSize;
    param.nVideoWidth = kSizes[static_cast<size_t>(index)].width;
    param.nVideoHeight = kSizes[static_cast<size_t>(index)].height;
    key = Settings::kVideoSize;
  } else if (box == netWeight_ && index >= 0 && index < static_cast<int>(kBandwidths.size())) {
    param.dwMask = kZVAVVideoBandWidth;
    param.nVideoBandWidth = kBandwidths[static_cast<size_t>(index)];
    key = Settings::kVideoNetWeight;
  } else if (box == hz_ && index >= 0 && index < static_cast<int>(kRates.size())) {
    param.dwMask = kZVAVVideoFPS;
    param.nVideoFPS = kRates[static_cast<size_t>(index)];
    key = Settings::kVideoHz;
  }
  if (key != nullptr) Store(key, QString::number(index));
  // Runs whether or not the index was valid, so a cleared box, at -1, matches no preset and moves
  // the segment to Custom.
  isOneOfTaocan();
  if (key != nullptr) Send(param);
}

void ZVOptions::isOneOfTaocan() {
  // Example: a trio of 1, 3, 2 matches preset 1, while 1, 3, 4 matches none and selects Custom
  // (3).
  const Preset now{size_->currentIndex(), netWeight_->currentIndex(), hz_->currentIndex()};
  int segment = kCustom;
  for (size_t i = 0; i < kPresets.size(); ++i) {
    if (kPresets[i].size == now.size && kPresets[i].net == now.net && kPresets[i].hz == now.hz) {
      segment = static_cast<int>(i);
    }
  }
  SelectSegment(videoQuality_, segment);
}

void ZVOptions::videoSegment(int segment) {
  // A preset sets all three boxes, storing and sending each, before its own index is stored;
  // Custom changes no box and only stores 3.
  if (segment >= 0 && segment < static_cast<int>(kPresets.size())) {
    const Preset& p = kPresets[static_cast<size_t>(segment)];
    SelectVideo(p.size, p.net, p.hz);
    Store(Settings::kVideoQuality, QString::number(segment));
  } else if (segment == kCustom) {
    Store(Settings::kVideoQuality, QString::number(kCustom));
  }
}

void ZVOptions::voiceSegment(int segment) {
  // An id outside 0 to 2 does nothing; through kVoiceCodecs, segment 1 sends codec index 2 and
  // segment 2 sends 3.
  if (segment < 0 || segment >= static_cast<int>(kVoiceCodecs.size())) return;
  Store(Settings::kVoiceQuality, QString::number(segment));
  SZVAVParam param{};
  param.dwMask = kZVAVVocCmpMode;
  param.nVocCmpMode = kVoiceCodecs[static_cast<size_t>(segment)];
  Send(param);
}

void ZVOptions::Switch(QAbstractButton* sender, const char* key, uint32_t mask) {
  // A null sender counts as off.
  const char on = sender != nullptr && sender->isChecked() ? 1 : 0;
  Store(key, on != 0 ? QStringLiteral("1") : QStringLiteral("0"));
  SZVAVParam param{};
  param.dwMask = mask;
  // Only the flag that matches the mask carries the switch state; the other three stay 0 and only
  // that one mask bit is set.
  param.bNOC = mask == kZVAVNOC ? on : 0;
  param.bAEC = mask == kZVAVAEC ? on : 0;
  param.bDSV = mask == kZVAVDSV ? on : 0;
  param.bAGC = mask == kZVAVAGC ? on : 0;
  Send(param);
}

// Each switch passes its own settings key and mask, and the clicked handlers pass the box itself
// as sender.
void ZVOptions::VocNOC(QAbstractButton* sender) { Switch(sender, Settings::kVoiceNoc, kZVAVNOC); }

void ZVOptions::VocAEC(QAbstractButton* sender) { Switch(sender, Settings::kVoiceAec, kZVAVAEC); }

void ZVOptions::VocDSV(QAbstractButton* sender) { Switch(sender, Settings::kVoiceDsv, kZVAVDSV); }

void ZVOptions::VocAGC(QAbstractButton* sender) { Switch(sender, Settings::kVoiceAgc, kZVAVAGC); }
