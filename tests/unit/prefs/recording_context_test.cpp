// Building and rejecting capture settings.
#include "prefs/recording_context.h"

#include <gmock/gmock.h>

#include <functional>

#include "prefs/preference_dump.h"
#include "prefs/recording_types.h"
#include "tests/unit/prefs/prefs_fixture.h"
#include "tests/unit/prefs/scripted_catalog.h"

namespace lmx {
namespace {

using ::testing::ElementsAre;
using Entry = testing::LogCapture::Entry;
using testing::ScriptedCatalog;

constexpr auto kFile = &AgentPreferences::getFromPrefsFile;

class RecordingContext : public testing::PrefsFixture {
 protected:
  static PlistDictionary complete() {
    return {{"RecordingType", "Audio+Video"},        {"RecordingCapturePreset", "Video:Better"},
            {"RecordingVideoInput", "Automatic"},    {"RecordingAudioInput", "Automatic"},
            {"RecordingRepositoryPath", "/movies"},  {"RecordingDiskSpaceCutoffInMB", "1024"},
            {"PreviewIntervalInMilliseconds", "400"}};
  }
  std::shared_ptr<LMRRecordingContext> build(CaptureType type = CaptureType::audioAndVideo) {
    return builder().newRecordingContext(type);
  }
  RecordingContextBuilder builder() { return {prefs_, kFile, *catalog_}; }
  /// The reason for the refusal. Also checks that the next attempt reads the file again.
  std::string reasonOfRefusal(const std::function<void(RecordingContextBuilder&)>& step) {
    prefs_.getFromPrefsFile("RecordingType");
    try {
      auto building = builder();
      step(building);
    } catch (const PreferenceError& error) {
      EXPECT_EQ(prefs_.prefsDict(), std::nullopt);
      EXPECT_STREQ(PreferenceError::name(), "Preference Error");
      return error.what();
    }
    return "accepted";
  }
  std::string reasonOfRefusedBuild(CaptureType type = CaptureType::audioAndVideo) {
    return reasonOfRefusal([type](RecordingContextBuilder& b) { b.newRecordingContext(type); });
  }

  AgentPreferences prefs_;
  std::shared_ptr<ScriptedCatalog> catalog_ = std::make_shared<ScriptedCatalog>();
};

TEST_F(RecordingContext, HoldsTheThresholdsOfSignalTrouble) {
  replace(complete());
  EXPECT_EQ(build()->signal, SignalThresholds{});
  PlistDictionary changed = complete();
  changed["SignalBlackLevel"] = "40";
  replace(changed);
  EXPECT_EQ(build()->signal, SignalThresholds{.blackLevel = 40});
}

TEST_F(RecordingContext, HoldsWhatThePreferencesSay) {
  replace(complete());
  const auto context = build();
  ASSERT_TRUE(context);
  EXPECT_EQ(context->captureType, CaptureType::audioAndVideo);
  EXPECT_EQ(context->videoDeviceID, "camera");
  EXPECT_EQ(context->audioDeviceID, "microphone");
  EXPECT_EQ(context->captureTempDir, "/movies");
  EXPECT_EQ(context->diskSpaceCutoffInMB, 1024);
  EXPECT_EQ(context->previewIntervalInMilliseconds, 400);
  EXPECT_EQ(context->previewImagePath, systemPath("/var/lmx/agent/preview.jpg"));
  EXPECT_EQ(context->continuous, LMRContinuousRecordingInfo{});
  EXPECT_EQ(context->outputPath, "");
  EXPECT_EQ(context->maxDurationMinutes, 0U);
}

TEST_F(RecordingContext, EachContextHasItsOwnIdentifier) {
  replace(complete());
  const auto first = build();
  const auto second = build();
  EXPECT_EQ(first->uuid.size(), 36U);
  EXPECT_NE(first->uuid, second->uuid);
}

TEST_F(RecordingContext, TheTypeDecidesWhichMediaAreOn) {
  struct Media {
    CaptureType type;
    bool audio, video, preview;
  };
  replace(complete());
  for (const Media& media :
       {Media{CaptureType::audioAndVideo, true, true, true}, Media{CaptureType::audio, true, false, false},
        Media{CaptureType::video, false, true, true}, Media{CaptureType::file, false, false, false}}) {
    const auto context = build(media.type);
    SCOPED_TRACE(static_cast<int>(media.type));
    EXPECT_EQ(context->audioEnabled, media.audio);
    EXPECT_EQ(context->videoEnabled, media.video);
    EXPECT_EQ(context->previewEnabled, media.preview);
    EXPECT_EQ(context->videoCompressionOptions.has_value(), media.video);
    EXPECT_EQ(context->audioCompressionOptions.has_value(), media.audio);
  }
}

TEST_F(RecordingContext, AFileRecordingHasNoDeviceAndNoCompression) {
  replace(complete());
  const auto context = newRecordingContextForDaemonWithRecordingType(*catalog_, CaptureType::file);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->videoDeviceID, std::nullopt);
  EXPECT_EQ(context->audioDeviceID, std::nullopt);
  EXPECT_EQ(context->videoCompressionOptions, std::nullopt);
  EXPECT_EQ(context->audioCompressionOptions, std::nullopt);
  EXPECT_EQ(context->captureTempDir, "/movies");
}

TEST_F(RecordingContext, TheSuffixOfThePresetIsTheQuality) {
  struct Preset {
    std::optional<const char*> text;
    RecordingQuality quality;
  };
  for (const Preset& preset :
       {Preset{"Video:Good", RecordingQuality::good}, Preset{":Good", RecordingQuality::good},
        Preset{"Video:Best", RecordingQuality::best}, Preset{"Video:Better", RecordingQuality::better},
        Preset{"Video:Best ", RecordingQuality::better}, Preset{"Good", RecordingQuality::better},
        Preset{"", RecordingQuality::better}, Preset{std::nullopt, RecordingQuality::better}}) {
    PlistDictionary all = complete();
    all.erase("RecordingCapturePreset");
    if (preset.text) all["RecordingCapturePreset"] = *preset.text;
    replace(all);
    const auto context = build();
    SCOPED_TRACE(preset.text.value_or("none"));
    EXPECT_EQ(context->videoCompressionOptions->quality, preset.quality);
    EXPECT_EQ(context->videoCompressionOptions->media, MediaType::video);
    EXPECT_EQ(context->audioCompressionOptions->quality, preset.quality);
    EXPECT_EQ(context->audioCompressionOptions->media, MediaType::audio);
  }
}

// Devices.

TEST_F(RecordingContext, TheLargestPictureIsFullHDOrTheSizeAskedFor) {
  PlistDictionary all = complete();
  replace(all);
  EXPECT_EQ(build()->maximumSize, (PictureSize{1920, 1080}));
  all["RecordingVideoMaximumSize"] = "1280x720";
  replace(all);
  EXPECT_EQ(build()->maximumSize, (PictureSize{1280, 720}));
  EXPECT_FALSE(log_.mentions("1920x1080 is taken"));
  all["RecordingVideoMaximumSize"] = "720p";
  replace(all);
  EXPECT_EQ(build()->maximumSize, (PictureSize{1920, 1080}));
  EXPECT_TRUE(log_.contains(kLogError,
                            "\"RecordingVideoMaximumSize\" is \"720p\", which is no size from 64x64 to "
                            "1920x1080: 1920x1080 is taken"));
}

TEST_F(RecordingContext, TheLimitsOfThePictureNeedNothingElse) {
  EXPECT_EQ(pictureLimitsInPrefs().size, kFullHD);
  EXPECT_EQ(pictureLimitsInPrefs().rate, 30);
  replace({{"RecordingVideoMaximumSize", "1280x720"}, {"RecordingVideoMaximumFrameRate", "25"}});
  EXPECT_EQ(pictureLimitsInPrefs().size, (PictureSize{1280, 720}));
  EXPECT_EQ(pictureLimitsInPrefs().rate, 25);
  for (const char* nonsense : {"", "many", "0", "-1", "241"})
    EXPECT_EQ(maximumFrameRateFrom(nonsense), 30) << nonsense;
}

TEST_F(RecordingContext, WithoutACameraAutomaticTakesTheMuxedDevice) {
  replace(complete());
  catalog_->camera.reset();
  catalog_->muxed = "camcorder";
  catalog_->devices = {"camcorder"};
  catalog_->microphone_of = {{"camcorder", "camcorder"}};
  const auto context = build();
  EXPECT_EQ(context->videoDeviceID, "camcorder");
  EXPECT_EQ(context->audioDeviceID, "camcorder");
}

TEST_F(RecordingContext, WithoutAnyDeviceAutomaticNamesNone) {
  replace(complete());
  catalog_->camera.reset();
  const auto context = build();
  ASSERT_TRUE(context);
  EXPECT_EQ(context->videoDeviceID, std::nullopt);
  EXPECT_EQ(context->audioDeviceID, std::nullopt);
}

TEST_F(RecordingContext, ANamedCameraIsNotChecked) {
  PlistDictionary all = complete();
  all["RecordingVideoInput"] = "gone";
  replace(all);
  catalog_->microphone_of["gone"] = "microphone";
  const auto context = build();
  EXPECT_EQ(context->videoDeviceID, "gone");
  EXPECT_EQ(context->audioDeviceID, std::nullopt);  // the microphone of an unknown camera
}

TEST_F(RecordingContext, ACameraWithoutMicrophoneLeavesTheAudioDeviceOpen) {
  replace(complete());
  catalog_->microphone_of.clear();
  EXPECT_EQ(build()->audioDeviceID, std::nullopt);
}

TEST_F(RecordingContext, ANamedMicrophoneIsTaken) {
  PlistDictionary all = complete();
  all["RecordingAudioInput"] = "lapel";
  replace(all);
  EXPECT_EQ(build()->audioDeviceID, "lapel");
}

TEST_F(RecordingContext, SoundOnlyWithAutomaticAsksForTheDefaultDevice) {
  replace(complete());
  const auto context = build(CaptureType::audio);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->audioDeviceID, std::nullopt);
}

TEST_F(RecordingContext, WithoutAMicrophoneSettingTheDeviceIsLeftOpen) {
  PlistDictionary all = complete();
  all.erase("RecordingAudioInput");
  replace(all);
  EXPECT_EQ(build()->audioDeviceID, std::nullopt);
}

// Refusals.

TEST_F(RecordingContext, WhatCannotBeAMicrophoneIsRefused) {
  PlistDictionary all = complete();
  all["RecordingAudioInput"] = "gone";
  replace(all);
  catalog_->malformed = {"gone"};
  EXPECT_EQ(reasonOfRefusedBuild(), "Unknown device ID: gone for preference: RecordingAudioInput");
}

TEST_F(RecordingContext, ARefusalShowsNoPassword) {
  PlistDictionary all = complete();
  all["RecordingAudioInput"] = "rtsp://user:secret@";
  replace(all);
  catalog_->malformed = {"rtsp://user:secret@"};
  EXPECT_EQ(reasonOfRefusedBuild(), "Unknown device ID: rtsp://***@ for preference: RecordingAudioInput");
}

TEST_F(RecordingContext, AnUnknownCompressionIsRefusedForEitherMedium) {
  replace(complete());
  const std::string refused =
      "Unknown compression type: \"Video:Better\" for preference: RecordingCapturePreset";
  for (const MediaType only : {MediaType::audio, MediaType::video}) {
    catalog_->compressible = {only};
    EXPECT_EQ(reasonOfRefusedBuild(), refused);
  }
}

TEST_F(RecordingContext, NoRepositoryIsRefusedForEveryType) {
  PlistDictionary all = complete();
  all.erase("RecordingRepositoryPath");
  replace(all);
  for (const CaptureType type :
       {CaptureType::audioAndVideo, CaptureType::audio, CaptureType::video, CaptureType::file}) {
    EXPECT_EQ(reasonOfRefusedBuild(type), "Missing required preference: RecordingRepositoryPath");
  }
}

TEST_F(RecordingContext, EachRefusalHasItsReasonAndDropsTheCache) {
  replace(complete());
  EXPECT_EQ(reasonOfRefusal([](RecordingContextBuilder& b) { b.failInvalidCompression("Key", "value"); }),
            "Unknown compression type: \"value\" for preference: Key");
  EXPECT_EQ(reasonOfRefusal([](RecordingContextBuilder& b) { b.failInvalidDevice("Key", "value"); }),
            "Unknown device ID: value for preference: Key");
  EXPECT_EQ(reasonOfRefusal([](RecordingContextBuilder& b) { b.failInvalidPreference("Key", "value"); }),
            "Invalid value: value for preference: Key");
  EXPECT_EQ(reasonOfRefusal([](RecordingContextBuilder& b) { b.failPreferenceRequired("Key"); }),
            "Missing required preference: Key");
}

TEST_F(RecordingContext, MissingNumbersAreZero) {
  replace({{"RecordingRepositoryPath", "/movies"}});
  const auto context = build(CaptureType::file);
  EXPECT_EQ(context->diskSpaceCutoffInMB, 0);
  EXPECT_EQ(context->previewIntervalInMilliseconds, 0);
}

TEST_F(RecordingContext, ContinuousSettingsAreTakenOver) {
  PlistDictionary all = complete();
  all["ContinuousRecording"] = PlistDictionary{{"Enabled", true},
                                               {"RecordingSegmentLength", std::int64_t{10}},
                                               {"ContinuousUpload", true},
                                               {"RecordingDiskSpaceCutoffPercentLeft", 5.5}};
  replace(all);
  EXPECT_EQ(build()->continuous, (LMRContinuousRecordingInfo{5.5, 10, true, true}));
}

TEST_F(RecordingContext, InvalidContinuousSettingsGiveNothingAndOneLine) {
  PlistDictionary all = complete();
  all["ContinuousRecording"] =
      PlistDictionary{{"Enabled", true}, {"RecordingSegmentLength", std::int64_t{10}}};
  replace(all);
  EXPECT_EQ(build(), nullptr);
  EXPECT_THAT(
      messages(),
      ElementsAre(Entry{kLogCritical, "Continuous capture is enabled, but the preferences are invalid."}));
}

TEST_F(RecordingContext, BuildingDropsTheCache) {
  replace(complete());
  build();
  EXPECT_EQ(prefs_.prefsDict(), std::nullopt);
}

// Types.

TEST(RecordingTypes, NamesAndCodesConvertBothWays) {
  const std::pair<const char*, int> kTypes[] = {{"Audio", 1}, {"Audio+Video", 2}, {"Video", 3}, {"File", 4}};
  for (const auto& [name, code] : kTypes) {
    EXPECT_EQ(recTypeToCode(name), code);
    EXPECT_STREQ(recTypeToString(code), name);
  }
  for (const char* name : {"audio", "Audio ", "Video+Audio", ""}) {
    EXPECT_EQ(recTypeToCode(name), 0) << name;
  }
  EXPECT_EQ(recTypeToCode(std::nullopt), 0);
  for (const int code : {-1, 0, 5}) EXPECT_EQ(recTypeToString(code), nullptr) << code;
}

TEST_F(RecordingContext, CaptureTypesHaveNumbersOfTheirOwn) {
  EXPECT_EQ(static_cast<int>(captureTypeFromString("Audio+Video")), 0);
  EXPECT_EQ(static_cast<int>(captureTypeFromString("Audio")), 1);
  EXPECT_EQ(static_cast<int>(captureTypeFromString("Video")), 2);
  EXPECT_EQ(static_cast<int>(captureTypeFromString("File")), 3);
  EXPECT_EQ(static_cast<int>(captureTypeFromString("audio")), 0);
}

TEST_F(RecordingContext, TheCaptureTypeOfThePreferencesDropsTheCache) {
  replace({{"RecordingType", "Video"}});
  EXPECT_EQ(builder().captureTypeFromPrefs(), CaptureType::video);
  EXPECT_EQ(prefs_.prefsDict(), std::nullopt);
}

TEST_F(RecordingContext, ATypeInLowerCaseIsRefused) {
  replace({{"RecordingType", "audio"}});
  EXPECT_EQ(reasonOfRefusal([](RecordingContextBuilder& b) { b.captureTypeFromPrefs(); }),
            "Invalid value: audio for preference: RecordingType");
}

TEST_F(RecordingContext, NoTypeIsRefused) {
  replace({{"CameraName", "Hall 3"}});
  EXPECT_EQ(reasonOfRefusal([](RecordingContextBuilder& b) { b.captureTypeFromPrefs(); }),
            "Missing required preference: RecordingType");
}

// The two modes.

TEST_F(RecordingContext, TheDaemonMigratesTheObsoleteIntervalFirst) {
  PlistDictionary all = complete();
  all.erase("PreviewIntervalInMilliseconds");
  all["RecordingPreviewIntervalInSeconds"] = "2";
  all["RecordingType"] = "Video";
  replace(all);
  const auto context = newRecordingContextForDaemon(*catalog_);
  EXPECT_EQ(context->captureType, CaptureType::video);
  EXPECT_EQ(context->previewIntervalInMilliseconds, 2000);
  const auto file = readPropertyList(systemFile());
  EXPECT_FALSE(file->dictionary()->contains("RecordingPreviewIntervalInSeconds"));
}

TEST_F(RecordingContext, TheDaemonReadsNeitherUserFileNorDefaults) {
  replace(userFile(), complete());
  EXPECT_THROW(newRecordingContextForDaemon(*catalog_), PreferenceError);
}

TEST_F(RecordingContext, AdHocModeReadsTheUserFileAndDefaults) {
  replace(userFile(), {{"RecordingRepositoryPath", "/my/movies"}});
  const auto context = newRecordingContextForAdHoc(*catalog_);
  EXPECT_EQ(context->captureType, CaptureType::audioAndVideo);
  EXPECT_EQ(context->captureTempDir, "/my/movies");
  EXPECT_EQ(context->diskSpaceCutoffInMB, 1024);
  EXPECT_EQ(context->previewIntervalInMilliseconds, 400);
  EXPECT_EQ(context->videoDeviceID, "camera");
}

TEST_F(RecordingContext, AdHocModeAlsoNeedsARepository) {
  try {
    newRecordingContextForAdHoc(*catalog_);
    FAIL() << "accepted";
  } catch (const PreferenceError& error) {
    EXPECT_STREQ(error.what(), "Missing required preference: RecordingRepositoryPath");
  }
}

// Descriptions.

TEST(DescribeRecordingContext, SaysWhatIsOnAndWhere) {
  LMRRecordingContext context;
  context.audioEnabled = context.videoEnabled = true;
  context.videoDeviceID = "camera";
  context.captureTempDir = "/movies";
  context.diskSpaceCutoffInMB = 1024;
  context.previewIntervalInMilliseconds = 400;
  context.continuous.enabled = true;
  EXPECT_EQ(describe(context),
            "type Audio+Video, video camera, audio default, repository /movies, disk cut-off 1024 MB, "
            "preview every 400 ms, continuous on");
  LMRRecordingContext file;
  file.captureType = CaptureType::file;
  EXPECT_EQ(describe(file),
            "type File, video off, audio off, repository , disk cut-off 0 MB, preview every 0 ms, "
            "continuous off");
}

TEST(DescribeRecordingContext, ShowsNoPassword) {
  LMRRecordingContext context;
  context.audioEnabled = context.videoEnabled = true;
  context.videoDeviceID = context.audioDeviceID = "rtsp://user:secret@camera/x";
  EXPECT_EQ(
      describe(context),
      "type Audio+Video, video rtsp://***@camera/x, audio rtsp://***@camera/x, repository , disk cut-off 0 "
      "MB, preview every 0 ms, continuous off");
}

class Dump : public testing::PrefsFixture {
 protected:
  static std::string printed(void (*dump)()) {
    ::testing::internal::CaptureStdout();
    dump();
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST_F(Dump, OfAnEmptyFileIsEmpty) {
  replace(PlistDictionary{});
  EXPECT_EQ(printed(&dumpDaemon), "");
}

TEST_F(Dump, ListsItsKeysInTheirOrder) {
  replace({{"CameraName", "Hall 3"},
           {"CameraUUID", "CAMERA-1"},
           {"LumexURL", "https://lumex.example"},
           {"PreviewIntervalInMilliseconds", "400"},
           {"RecordingAudioChannel", "Stereo"},
           {"RecordingAudioInput", "Automatic"},
           {"RecordingAudioSampleRate", "44"},
           {"RecordingDiskSpaceCutoffInMB", "1024"},
           {"RecordingRepositoryPath", "/movies"},
           {"RecordingType", "Audio"},
           {"RecordingVideoInput", "Automatic"},
           {"RecordingVideoMaximumFrameRate", "30"},
           {"ServerUUID", "SERVER-1"},
           {"TunnelHost", "tunnel.example"},
           {"TunnelPort", "8170"},
           {"RecordingCapturePreset", "not listed"}});
  EXPECT_EQ(printed(&dumpDaemon),
            "'RecordingType' == 'Audio'\n'RecordingVideoInput' == 'Automatic'\n"
            "'RecordingVideoMaximumFrameRate' == '30'\n'RecordingAudioChannel' == 'Stereo'\n"
            "'RecordingAudioInput' == 'Automatic'\n'RecordingAudioSampleRate' == '44'\n"
            "'CameraName' == 'Hall 3'\n'CameraUUID' == 'CAMERA-1'\n"
            "'RecordingRepositoryPath' == '/movies'\n'RecordingDiskSpaceCutoffInMB' == '1024'\n"
            "'PreviewIntervalInMilliseconds' == '400'\n'ServerUUID' == 'SERVER-1'\n"
            "'TunnelHost' == 'tunnel.example'\n'TunnelPort' == '8170'\n"
            "'LumexURL' == 'https://lumex.example'\n");
}

TEST_F(Dump, ShowsNoPassword) {
  replace({{"RecordingVideoInput", "rtsp://user:secret@camera/x"},
           {"LumexURL", "https://user:secret@lumex.example/"}});
  EXPECT_EQ(printed(&dumpDaemon),
            "'RecordingVideoInput' == 'rtsp://***@camera/x'\n'LumexURL' == 'https://***@lumex.example/'\n");
}

TEST_F(Dump, AdHocListsTheUsersValuesAndElseTheDefaults) {
  replace(userFile(), {{"RecordingType", "Video"}});
  EXPECT_EQ(printed(&dumpAdHoc),
            "'RecordingType' == 'Video'\n'RecordingVideoInput' == 'Automatic'\n"
            "'RecordingVideoMaximumFrameRate' == '30'\n'RecordingAudioChannel' == 'Stereo'\n"
            "'RecordingAudioInput' == 'Automatic'\n'RecordingAudioSampleRate' == '44'\n"
            "'RecordingDiskSpaceCutoffInMB' == '1024'\n'PreviewIntervalInMilliseconds' == '400'\n");
}

}  // namespace
}  // namespace lmx
