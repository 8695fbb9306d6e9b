// Saves pictures the widget tests take for review beside the widgets'
// screenshots (ZvSaveScreenshot): <build>/test-output/<name>.png.  For
// pictures that are not one widget's grab: a painted image, a part of the
// screen showing several windows.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <filesystem>
#include <string>

inline void SaveImageForReview(const QImage& image, const std::string& name) {
  const std::filesystem::path folder = std::filesystem::path(ZV_BUILD_DIR) / "test-output";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const QString file = QString::fromStdString((folder / (name + ".png")).string());
  EXPECT_TRUE(image.save(file)) << "screenshot " << file.toStdString();
}
