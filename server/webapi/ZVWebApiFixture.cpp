/*
 * Reads the web fixture's ini file into a ZVWebApiFixture: signing keys, web settings, and
 * numbered series of users, rooms, departments, contact groups and cards. The file is first loaded
 * whole only to check that it can be read; after that every value comes from a separate profile
 * lookup by section and key. Each series starts at 1 and stops at the first section without its
 * key field, or after kMaxEntries. So WebUser1 and WebUser3 without WebUser2 give one user.
 */
#include "server/webapi/ZVWebApiFixture.h"

#include <cstdlib>
#include <string_view>

#include "av_com/comHelper/ZVIniFile.h"
#include "av_com/comHelper/ZVLog.h"

namespace {

// Entries of one kind beyond this are not read.
constexpr int kMaxEntries = 1000;

std::string Text(const std::string& section, const char* key, const std::string& path) {
  // A value is limited to what fits in this 2048-byte buffer, and a missing key reads as "".
  char value[2048] = {};
  ZVGetPrivateProfileString_C(section.c_str(), key, "", value, sizeof value, path.c_str());
  return value;
}

bool Has(const std::string& section, const char* key, const std::string& path) {
  char value[4] = {};
  // The null default lets the reader's return tell a present key from an absent one. The four-byte
  // buffer only needs room for that test, not the value.
  return ZVGetPrivateProfileString_C(section.c_str(), key, nullptr, value, sizeof value, path.c_str()) == 1;
}

uint32_t Number(const std::string& section, const char* key, const std::string& path) {
  // A negative value read here wraps when cast to uint32_t.
  return static_cast<uint32_t>(ZVGetPrivateProfileInt_C(section.c_str(), key, 0, path.c_str()));
}

int64_t Amount(const std::string& section, const char* key, const std::string& path) {
  return ZVGetPrivateProfileInt_C(section.c_str(), key, 0, path.c_str());
}

// "id|name|mphone|memo;..." into contacts; a piece with fewer fields leaves
// the rest empty.
std::vector<ZVWebApiContact> ParseContacts(std::string_view text) {
  std::vector<ZVWebApiContact> out;
  size_t at = 0;
  // Tracing "12|Ann|555;13|Bo": this gives {12, Ann, 555, ""} and {13, Bo, "", ""}. Empty pieces
  // such as those from ";;" are skipped.
  while (at < text.size()) {
    size_t end = text.find(';', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(at, end - at);
    at = end + 1;
    if (piece.empty()) continue;
    std::string fields[4];
    for (int i = 0; i < 4; ++i) {
      // The fourth field takes the rest of the piece, bars included, so "1|a|b|c|d" gives the memo
      // "c|d".
      const size_t bar = i < 3 ? piece.find('|') : std::string_view::npos;
      fields[i] = std::string(piece.substr(0, bar));
      if (bar == std::string_view::npos) break;
      piece.remove_prefix(bar + 1);
    }
    // An id that is not a number reads as 0.
    out.push_back({static_cast<uint32_t>(strtoul(fields[0].c_str(), nullptr, 10)), fields[1], fields[2], fields[3]});
  }
  return out;
}

}  // namespace

std::optional<ZVWebApiFixture> ZVWebApiFixture_Load(const std::string& path) {
  std::string text;
  if (inifile::load_ini_file(path.c_str(), &text, nullptr) != inifile::LoadResult::kLoaded) {
    ZVLog_Printf(0, "WebApiServer: web fixture %s not readable", path.c_str());
    return std::nullopt;
  }
  ZVWebApiFixture f;
  f.sign_prefix = Text("Keys", "WebSignPrefix", path);
  f.sign_key = Text("Keys", "WebSignKey", path);
  f.verify_code = Text("Web", "VerifyCode", path);
  f.dynamic_pass = Text("Web", "DynamicPass", path);
  f.upgrade_url = Text("Web", "UpgradeURL", path);
  // Without a SeatFee key the fixture's own default seat fee stays.
  if (Has("Web", "SeatFee", path)) f.seat_fee = Amount("Web", "SeatFee", path);
  for (int i = 1; i <= kMaxEntries; ++i) {
    const std::string s = "WebUser" + std::to_string(i);
    if (!Has(s, "ID", path)) break;
    f.users.push_back({Number(s, "ID", path), Text(s, "MPhone", path), Text(s, "Email", path), Number(s, "Dept", path),
                       Number(s, "CanMeet", path) != 0, Amount(s, "Balance", path)});
  }
  for (int i = 1; i <= kMaxEntries; ++i) {
    const std::string s = "WebRoom" + std::to_string(i);
    if (!Has(s, "ID", path)) break;
    f.rooms.push_back({Number(s, "ID", path), Number(s, "Host", path), Text(s, "Subject", path),
                       Text(s, "StartTime", path), Text(s, "EndTime", path), Number(s, "Default", path) != 0,
                       !Has(s, "Listed", path) || Number(s, "Listed", path) != 0});
  }
  for (int i = 1; i <= kMaxEntries; ++i) {
    const std::string s = "Dept" + std::to_string(i);
    if (!Has(s, "ID", path)) break;
    f.depts.push_back({Number(s, "ID", path), Number(s, "PID", path), Text(s, "Name", path),
                       !Has(s, "CanOpen", path) || Number(s, "CanOpen", path) != 0});
  }
  for (int i = 1; i <= kMaxEntries; ++i) {
    const std::string s = "Group" + std::to_string(i);
    if (!Has(s, "ID", path)) break;
    const uint32_t owner = Number(s, "Owner", path);
    f.groups.push_back({Number(s, "ID", path), Text(s, "Name", path), Number(s, "Grade", path),
                        ParseContacts(Text(s, "Contacts", path)),
                        owner != 0 || f.users.empty() ? owner : f.users.front().id});
  }
  for (int i = 1; i <= kMaxEntries; ++i) {
    const std::string s = "Card" + std::to_string(i);
    if (!Has(s, "SID", path)) break;
    f.cards.push_back(
        {Text(s, "SID", path), Text(s, "Pass", path), Amount(s, "Value", path), Number(s, "Expired", path) != 0});
  }
  return f;
}

bool ZVWebApiFixture_LoadKeys(const std::string& path, std::string* prefix, std::string* key) {
  // Both keys must be present; otherwise false is returned and prefix and key are not touched.
  if (!Has("Keys", "WebSignPrefix", path) || !Has("Keys", "WebSignKey", path)) return false;
  *prefix = Text("Keys", "WebSignPrefix", path);
  *key = Text("Keys", "WebSignKey", path);
  return true;
}
