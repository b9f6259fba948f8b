#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/conversion_worker.h"
#include "engine/folders.h"
#include "engine/output_formats.h"
#include "engine/selection.h"
#include "tests/support/files.h"

namespace quillix::test {

// A program folder of its own for each test, with a video folder and an output folder, entered as
// the current folder; the worker runs on the test's thread with the real codec.dll beside the test
// program. A folder first on PATH (`tools_`) may take a stand-in for ffmpeg.
class ConversionFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(program_ / "video");
    std::filesystem::create_directories(program_ / "out");
    setenv("PATH", (tools_.path().string() + ":" + savedPath_).c_str(), 1);
    ASSERT_EQ(chdir(program_.path().c_str()), 0);
    ProgramFolder = program_.withSlash();
    VideoFolder = ProgramFolder + "video/";
    OutputFolder = ProgramFolder + "out/";
    NoConversion = false;
    DeleteSourceFlv = false;
    ImportToItunes = false;
    ConversionBusy = false;
  }
  void TearDown() override {
    setenv("PATH", savedPath_.c_str(), 1);
    ASSERT_EQ(chdir(startFolder_.c_str()), 0);
  }

  static void selectFormat(int index) {
    SelectedTemplate = std::string(FormatTable[index].commandTemplate);
    SelectedExtension = std::string(FormatTable[index].extension);
  }

  const std::string startFolder_ = std::filesystem::current_path().string();
  const std::string savedPath_ = std::getenv("PATH");
  TempFolder program_;
  TempFolder tools_;
};

}  // namespace quillix::test
