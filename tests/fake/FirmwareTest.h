// The fixture every firmware-facing test uses: one fake firmware, published
// through the three globals for the length of the test.
#pragma once

#include <gtest/gtest.h>

#include "tests/fake/FakeFirmware.h"

class FirmwareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gImageHandle = Firmware.ImageHandle;
    gST = &Firmware.SystemTable;
    gBS = &Firmware.BootServices;
  }

  void TearDown() override {
    gImageHandle = nullptr;
    gST = nullptr;
    gBS = nullptr;
  }

  // ConOut and the firmware's StdErr, as ASCII.
  std::string Console() const { return Firmware.ConOut.Transcript(); }
  std::string FirmwareStdErr() const { return Firmware.StdErr.Transcript(); }

  FAKE_FIRMWARE Firmware;
};
