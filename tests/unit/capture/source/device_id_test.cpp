// Device identifiers.
#include "capture/source/device_id.h"

#include <gtest/gtest.h>

namespace lmx {
namespace {

TEST(DeviceID, TheSchemeIsTheKindAndTheRestTheName) {
  struct Case {
    const char* text;
    DeviceKind kind;
    const char* name;
    bool microphone;
  };
  constexpr Case kCases[] = {
      {"v4l2:usb-1", DeviceKind::hardware, "usb-1", false},
      {"alsa:usb-1", DeviceKind::hardware, "usb-1", true},
      {"alsa:device=hw:1,0", DeviceKind::hardware, "device=hw:1,0", true},
      {"pipewire:alsa_input.usb-1", DeviceKind::hardware, "alsa_input.usb-1", true},
      {"file:///a/b.mov", DeviceKind::file, "/a/b.mov", true},
      {"rtsp://host/x", DeviceKind::network, "host/x", true},
      {"rtsp://user:pass@host", DeviceKind::network, "user:pass@host", true},
      {"test://audio?speed=max", DeviceKind::test, "audio", true},
  };
  for (const Case& c : kCases) {
    const DeviceID id = parseDeviceID(c.text);
    EXPECT_EQ(id.kind, c.kind) << c.text;
    EXPECT_EQ(id.name, c.name) << c.text;
    EXPECT_EQ(id.text, c.text);
    EXPECT_EQ(id.canBeMicrophone(), c.microphone) << c.text;
  }
}

TEST(DeviceID, WhatNamesNothingIsNoIdentifier) {
  for (const char* text :
       {"", "gone", "/dev/video0", "v4l2:", "alsa:", "alsa:device=", "pipewire:", "file://", "file:///",
        "file://a/b.mov", "rtsp://", "rtsp:///x", "rtsp://user:pass@", "test://", "test://?size=1x1",
        "ALSA:x", " alsa:x", "http://host/x", "Automatic"}) {
    EXPECT_EQ(parseDeviceID(text).kind, DeviceKind::unknown) << text;
    EXPECT_FALSE(parseDeviceID(text).canBeMicrophone()) << text;
  }
}

TEST(DeviceID, AlsaNamesAreTakenAsTheyStand) {
  EXPECT_EQ(parseDeviceID("alsa:device=hw:CARD=Mic,DEV=0").alsaName(), "hw:CARD=Mic,DEV=0");
  EXPECT_EQ(parseDeviceID("alsa:usb-1").alsaName(), std::nullopt);
  EXPECT_EQ(parseDeviceID("alsa:device=").alsaName(), std::nullopt);
  EXPECT_EQ(parseDeviceID("pipewire:device=x").alsaName(), std::nullopt);
}

TEST(DeviceID, OptionsOfSyntheticDevices) {
  const DeviceID id = parseDeviceID("test://video?size=321x180&lost-after=2.5&speed=max");
  EXPECT_EQ(id.name, "video");
  EXPECT_EQ(pictureSize(id).width, 320);
  EXPECT_EQ(pictureSize(id).height, 180);
  EXPECT_EQ(id.seconds("lost-after"), 2.5);
  EXPECT_FALSE(id.seconds("eos-after"));
  EXPECT_TRUE(id.asFastAsPossible());
  EXPECT_EQ(pictureSize(parseDeviceID("test://video?size=nonsense")).width, 1280);
}

}  // namespace
}  // namespace lmx
