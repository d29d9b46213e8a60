// Main-loop turns: a missing device, forgotten previews, the server's refusal, and how the loop ends.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "agent/tunnel_keeper.h"
#include "capture/api/capture_framework.h"
#include "record/capture_delegate.h"
#include "record/create_preview.h"
#include "record/preview_controller.h"
#include "tests/unit/agent/agent_fixture.h"

namespace lmx {
namespace {

/// Runs the main loop's checks one turn at a time.
class MainLoopTest : public AgentTest {
 protected:
  static constexpr const char* kOffline =
      "Unable to acquire the specified video device. The agent will remain offline until the device becomes "
      "available.";

  /// @return whether the loop would have continued after this turn
  bool turn() {
    bool goesOn = false;
    agent_.mainRunLoop().post(
        [&] {
          goesOn = context_->state.running.get();
          context_->state.running.set(false);
        },
        Wait::no);
    EXPECT_EQ(agent_.mainLoop().appLoop(), 0);
    context_->state.running.set(true);
    return goesOn;
  }
  void checkedDevice(int secondsAgo) {
    context_->state.last_device_check.set(std::time(nullptr) - secondsAgo);
  }
};

TEST_F(MainLoopTest, APresentDeviceIsNotLookedFor) {
  EXPECT_TRUE(turn());
  EXPECT_EQ(session_->previewController.get(), nullptr);
}

TEST_F(MainLoopTest, AMissingDeviceIsLookedForAfterMoreThanTenSeconds) {
  checkedDevice(9);
  EXPECT_TRUE(turn());
  EXPECT_EQ(session_->previewController.get(), nullptr);
  EXPECT_GT(context_->state.last_device_check.get(), 0);
  checkedDevice(11);
  EXPECT_TRUE(turn());
  EXPECT_NE(session_->previewController.get(), nullptr);
  EXPECT_EQ(context_->state.last_device_check.get(), 0);
  EXPECT_FALSE(log_.mentions(kOffline));
}

TEST_F(MainLoopTest, AClockThatIsSetBackDoesNotKeepTheAgentOffline) {
  checkedDevice(-3600);
  EXPECT_TRUE(turn());
  EXPECT_EQ(context_->state.last_device_check.get(), 0);
}

TEST_F(MainLoopTest, ASecondSignalWhileTheTunnelClosesIsHarmless) {
  for (int round = 0; round < 20; ++round) {
    checkedDevice(11);
    ASSERT_TRUE(turn());  // opens the tunnel
    agent_.mainRunLoop().post([&] { agent_.shutDownControl(); }, Wait::no);
    agent_.shutDownControl();  // runs the loop until the tunnel's thread has ended
    turnTheLoop();
  }
  EXPECT_EQ(log_.count(kLogDebug, "Process shutDownControl"), 40);
}

TEST_F(MainLoopTest, ATunnelThatIsOpenIsNotOpenedAgain) {
  TunnelKeeper keeper(context_, agent_, agent_.mainRunLoop());
  ASSERT_TRUE(keeper.openTunnel());
  const AgentControl* first = keeper.tunnel();
  EXPECT_TRUE(keeper.openTunnel());
  EXPECT_EQ(keeper.tunnel(), first);
  keeper.closeTunnel();
}

TEST_F(MainLoopTest, ADeviceThatIsStillMissingEndsTheDaemon) {
  framework_->cameras_attach = false;
  checkedDevice(11);
  EXPECT_FALSE(turn());
  EXPECT_EQ(session_->previewController.get(), nullptr);
  EXPECT_FALSE(log_.mentions(kOffline));
}

/// Timed commands and signals must not wait ten seconds for a network camera that does not answer.
TEST_F(MainLoopTest, ACameraThatTakesItsTimeHoldsUpNobody) {
  for (const bool comes : {true, false}) {
    const auto camera = std::make_shared<testing::ScriptedCaptureController::Session>(false);
    camera->opening = true;
    framework_->camera_ahead = camera;
    framework_->cameras_attach = comes;
    checkedDevice(11);
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(turn());
      EXPECT_EQ(session_->previewController.get(), nullptr);
    }
    camera->opening = false;
    EXPECT_EQ(turn(), comes);
    EXPECT_EQ(session_->previewController.get() != nullptr, comes);
    EXPECT_EQ(framework_->preview_session, camera);
    EXPECT_EQ(context_->state.last_device_check.get() == 0, comes);
    session_->previewController.set(nullptr);
    framework_->preview_session = nullptr;
  }
  const auto calls = journal_.entries();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "openAhead camera"), 2);
}

TEST_F(MainLoopTest, ARecordingEndsTheLookForTheCamera) {
  const auto camera = std::make_shared<testing::ScriptedCaptureController::Session>(false);
  camera->opening = true;
  framework_->camera_ahead = camera;
  checkedDevice(11);
  EXPECT_TRUE(turn());
  session_->status.set(kRecorderRecording);
  EXPECT_TRUE(turn());
  EXPECT_EQ(context_->state.last_device_check.get(), 0) << "the recording has the camera";
  EXPECT_EQ(camera.use_count(), 2) << "this one's and the script's";
  session_->status.set(kRecorderIdle);
}

TEST_F(MainLoopTest, ADeviceThatFailedGetsOneMoreRetryWithAWarning) {
  framework_->cameras_attach = false;
  agent_.shutDownControlBecauseDeviceFailed();
  EXPECT_TRUE(log_.contains(kLogDebug, "Process shutDownControl"));
  checkedDevice(11);
  const std::int64_t before = std::time(nullptr);
  EXPECT_TRUE(turn());
  EXPECT_EQ(log_.count(kLogWarning, kOffline), 1);
  EXPECT_GE(context_->state.last_device_check.get(), before);
  checkedDevice(11);
  EXPECT_FALSE(turn());
  EXPECT_EQ(log_.count(kLogWarning, kOffline), 1);
}

/// The recording has it: the tunnel is opened at once.
TEST_F(MainLoopTest, NoDeviceIsLookedForDuringARecording) {
  framework_->cameras_attach = false;
  for (const RecorderStatus status : {kRecorderRecording, kRecorderPaused}) {
    session_->status.set(status);
    checkedDevice(1000);
    EXPECT_TRUE(turn()) << "a failed retry would end the recording";
    EXPECT_EQ(context_->state.last_device_check.get(), 0);
    EXPECT_TRUE(log_.contains(kLogNotice, "Control module started with success"));
  }
  session_->status.set(kRecorderIdle);
}

TEST_F(MainLoopTest, ARecordingOfSoundSaysNothingOfTheCamera) {
  framework_->cameras_attach = false;
  session_->status.set(kRecorderRecording);
  session_->setRecordedType(kRecordingTypeAudio);
  checkedDevice(1000);
  EXPECT_TRUE(turn());
  EXPECT_GT(context_->state.last_device_check.get(), 0) << "put off, not given up";
  session_->status.set(kRecorderIdle);
  EXPECT_FALSE(turn());
}

TEST_F(MainLoopTest, NoDeviceIsLookedForWhileAStoppedRecordingIsBeingClosed) {
  const Controller controller = start("A");
  agent_.stopCapture();
  ASSERT_EQ(session_->status.get(), kRecorderIdle);
  framework_->cameras_attach = false;
  checkedDevice(1000);
  EXPECT_TRUE(turn());
  reportEnd(controller);
  turnTheLoop();
  EXPECT_NE(nextJob(), nullptr);
  EXPECT_TRUE(testing::waitUntil([&] { return agent_.submission().isIdle(); }));
  turnTheLoop();
  EXPECT_FALSE(turn());
}

TEST_F(MainLoopTest, ADeviceThatIsStillMissingDoesNotEndTheDaemonDuringASubmission) {
  framework_->cameras_attach = false;
  context_->post_process_list.postProcessListAddJob(std::make_shared<AgentSubmit>());
  checkedDevice(11);
  const std::int64_t before = std::time(nullptr);
  EXPECT_TRUE(turn());
  EXPECT_GE(context_->state.last_device_check.get(), before) << "to be looked for again ten seconds later";
  EXPECT_NE(nextJob(), nullptr);
  checkedDevice(11);
  EXPECT_FALSE(turn());
}

/// The probe would be the camera's second user, and its failure the end of the daemon.
TEST_F(MainLoopTest, AStartWithinTenSecondsOfAHangUpKeepsItsRecording) {
  const Controller before = start("A");
  agent_.shutDownControl();
  EXPECT_EQ(journalCount("cancelRecording"), 1);
  const Controller recording = start("B");
  framework_->cameras_attach = false;
  checkedDevice(11);
  EXPECT_TRUE(turn());
  EXPECT_EQ(session_->status.get(), kRecorderRecording);
  EXPECT_EQ(journalCount("cancelRecording"), 1) << "that of A";
  EXPECT_EQ(context_->state.last_device_check.get(), 0) << "the recording has the camera";
  EXPECT_FALSE(log_.mentions("An error occurred while initializing the capture device"));
  before->shut_down = true;
  const auto ofTheCancelled = before->delegate();
  if (ofTheCancelled)
    ofTheCancelled->lmrCaptureDidCancel(CaptureError{CaptureError::kDomain, kDeviceRemoved, "x"});
  EXPECT_TRUE(turn()) << "the lost camera of A is none of B's";
  EXPECT_EQ(session_->status.get(), kRecorderRecording);
  agent_.stopCapture();
  reportEnd(recording);
  turnTheLoop();
  EXPECT_NE(nextJob(), nullptr);
  EXPECT_TRUE(turn()) << "and nothing is looked for after it";
}

TEST_F(MainLoopTest, ARetryThatFindsUnusablePreferencesKeepsTheRecording) {
  agent_.shutDownControl();
  const Controller recording = start("A");
  framework_->microphone_well_formed = false;
  checkedDevice(11);
  EXPECT_TRUE(turn());
  EXPECT_EQ(session_->status.get(), kRecorderRecording);
}

TEST_F(MainLoopTest, ARetryKeepsAPreviewThatSomebodyLooksAt) {
  const auto preview = LXAgentRecordCreatePreviewController("camera", std::nullopt, false, 400, nullptr);
  session_->previewController.set(preview);
  preview->controller().startPreview();
  preview->mLastPreviewRequestTime.set(std::time(nullptr) - 3);
  checkedDevice(11);
  EXPECT_TRUE(turn());
  const auto after = session_->previewController.get();
  ASSERT_NE(after, nullptr);
  EXPECT_TRUE(after->controller().isPreviewRunning());
  EXPECT_EQ(after->mLastPreviewRequestTime.get(), preview->mLastPreviewRequestTime.get());
}

TEST_F(MainLoopTest, ARetryStartsNoPreviewOfItsOwn) {
  checkedDevice(11);
  EXPECT_TRUE(turn());
  EXPECT_FALSE(session_->previewController.get()->controller().isPreviewRunning());
}

/// Its capture's report is the last one there is when a file is being recorded.
TEST_F(MainLoopTest, ACameraLostBeforeDoesNotEndTheRecordingOfAFile) {
  const auto delegate = std::make_shared<LMRCaptureDelegate>(nullptr);
  delegate->recordError.set(CaptureError{CaptureError::kDomain, kDeviceRemoved, "gone"});
  session_->captureControllerDelegate.set(delegate);
  session_->status.set(kRecorderRecording);
  session_->setRecordedType(kRecordingTypeFile);
  EXPECT_TRUE(turn());
  session_->status.set(kRecorderIdle);
  EXPECT_EQ(agent_.mainLoop().appLoop(), 1);
}

TEST_F(MainLoopTest, AReturningDeviceClearsTheWarning) {
  agent_.shutDownControlBecauseDeviceFailed();
  checkedDevice(11);
  EXPECT_TRUE(turn());
  framework_->cameras_attach = false;
  checkedDevice(11);
  EXPECT_FALSE(turn());
  EXPECT_FALSE(log_.mentions(kOffline));
}

TEST_F(MainLoopTest, MissingPreferencesAtTheRetryEndTheDaemon) {
  framework_->microphone_well_formed = false;
  checkedDevice(11);
  EXPECT_FALSE(turn());
  EXPECT_TRUE(log_.contains(kLogCritical,
                            "Unable to load the recording context, exception = Unknown device ID: microphone "
                            "for preference: RecordingAudioInput"));
}

TEST_F(MainLoopTest, AMissingMicrophoneIsToldAtTheStartAndNoMore) {
  framework_->microphone_there = false;
  LMRRecordingContext settings{.audioEnabled = true, .videoEnabled = true, .videoDeviceID = "camera"};
  agent_.devices().probeDevice(settings, nullptr);
  settings.audioDeviceID = "rtsp://user:secret@studio/lapel";
  agent_.devices().probeDevice(settings, nullptr);
  EXPECT_FALSE(agent_.devices().deviceIsOffline());
  EXPECT_EQ(
      log_.count(kLogError, "The microphone (Automatic) is not there: recordings are silent until it is"), 1);
  EXPECT_EQ(log_.count(
                kLogError,
                "The microphone \"rtsp://***@studio/lapel\" is not there: recordings are silent until it is"),
            1);
}

TEST_F(MainLoopTest, APresentOrUnwantedMicrophoneIsNotTold) {
  const LMRRecordingContext both{.audioEnabled = true, .videoEnabled = true, .videoDeviceID = "camera"};
  agent_.devices().probeDevice(both, nullptr);
  framework_->microphone_there = false;
  const LMRRecordingContext picture{.videoEnabled = true, .videoDeviceID = "camera"};
  agent_.devices().probeDevice(picture, nullptr);
  EXPECT_FALSE(log_.mentions("The microphone"));
}

TEST_F(MainLoopTest, AnUnrequestedPreviewIsStoppedAfterSixteenSeconds) {
  const auto preview = LXAgentRecordCreatePreviewController("camera", std::nullopt, false, 400, nullptr);
  ASSERT_NE(preview, nullptr);
  session_->previewController.set(preview);
  preview->controller().startPreview();
  preview->mLastPreviewRequestTime.set(std::time(nullptr) - 14);
  turn();
  EXPECT_TRUE(preview->controller().isPreviewRunning());
  preview->mLastPreviewRequestTime.set(0);
  turn();
  EXPECT_TRUE(preview->controller().isPreviewRunning());
  preview->mLastPreviewRequestTime.set(std::time(nullptr) - 16);
  turn();
  EXPECT_FALSE(preview->controller().isPreviewRunning());
  EXPECT_EQ(preview->mLastPreviewRequestTime.get(), 0);
  EXPECT_TRUE(log_.contains(kLogDebug, "Process stopPreview"));
}

TEST_F(MainLoopTest, ALostDeviceEndsTheLoopWithOne) {
  const auto delegate = std::make_shared<LMRCaptureDelegate>(nullptr);
  delegate->recordError.set(CaptureError{CaptureError::kDomain, kDeviceRemoved, "gone"});
  session_->captureControllerDelegate.set(delegate);
  EXPECT_EQ(agent_.mainLoop().appLoop(), 1);
  EXPECT_FALSE(context_->state.running.get());
}

TEST_F(MainLoopTest, AStoppedRunLoopEndsTheLoopWithZero) {
  agent_.mainRunLoop().stop();
  EXPECT_EQ(agent_.mainLoop().appLoop(), 0);
  EXPECT_TRUE(context_->state.running.get());
}

// The thread sanitizer does not support the forks of these tests.
#if !defined(__SANITIZE_THREAD__)

/// Copies the log to standard error, for a process that is about to end.
void tellOnStandardError(void*, int level, const std::string& text) {
  std::fprintf(stderr, "%d %s\n", level, text.c_str());
}

class Refusal : public MainLoopTest {
 protected:
  static constexpr const char* kLine = "2 Server rejected agent connection, restarting for retry\\.";
  static constexpr const char* kNotice =
      "Server rejected agent connection; the restart waits until the recording is submitted";
  static constexpr const char* kWaits = "5 Server rejected agent connection; the restart waits";
  static constexpr int kWentOn = 7;

  Refusal() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  /// Runs one turn, which may end the process; otherwise ends it with kWentOn.
  [[noreturn]] void turnAfter(int seconds) {
    setLogSinkForTesting(tellOnStandardError, nullptr);
    context_->state.serverRejectTime.set(std::time(nullptr) - seconds);
    turn();
    _exit(kWentOn);
  }
};

TEST_F(Refusal, EndsTheProcessWithZeroAfterAMinute) {
  EXPECT_EXIT(turnAfter(60), ::testing::ExitedWithCode(0), kLine);
}

TEST_F(Refusal, IsIgnoredBeforeAMinute) {
  EXPECT_EXIT(turnAfter(57), ::testing::ExitedWithCode(kWentOn), "");
}

TEST_F(Refusal, WaitsForARunningRecording) {
  for (const RecorderStatus status : {kRecorderRecording, kRecorderPaused}) {
    session_->status.set(status);
    EXPECT_EXIT(turnAfter(1000), ::testing::ExitedWithCode(kWentOn), kWaits);
  }
  session_->status.set(kRecorderIdle);
  EXPECT_EXIT(turnAfter(60), ::testing::ExitedWithCode(0), kLine);
}

TEST_F(Refusal, SaysOnceThatItWaits) {
  const auto turns = [this] {
    session_->status.set(kRecorderRecording);
    context_->state.serverRejectTime.set(std::time(nullptr) - 1000);
    for (int i = 0; i < 3; ++i) turn();
    const bool once = log_.count(kLogNotice, kNotice) == 1 && !log_.mentions("restarting for retry");
    _exit(once ? kWentOn : 1);
  };
  EXPECT_EXIT(turns(), ::testing::ExitedWithCode(kWentOn), "");
}

TEST_F(Refusal, WaitsUntilTheMovieIsClosed) {
  const Controller controller = start("A");
  agent_.stopCapture();
  ASSERT_EQ(session_->status.get(), kRecorderIdle);
  EXPECT_EXIT(turnAfter(1000), ::testing::ExitedWithCode(kWentOn), kWaits);
  reportEnd(controller);
}

TEST_F(Refusal, WaitsForTheSubmission) {
  context_->post_process_list.postProcessListAddJob(std::make_shared<AgentSubmit>());
  EXPECT_EXIT(turnAfter(1000), ::testing::ExitedWithCode(kWentOn), kWaits);
  EXPECT_NE(nextJob(), nullptr);
  EXPECT_EXIT(turnAfter(60), ::testing::ExitedWithCode(0), kLine);
}

TEST_F(Refusal, IsIgnoredInAdhocMode) {
  context_->options.adhoc.set(true);
  EXPECT_EXIT(turnAfter(1000), ::testing::ExitedWithCode(kWentOn), "");
  context_->options.adhoc.set(false);
}

TEST_F(MainLoopTest, ALostDeviceEndsAnAdhocProcessWithSixtyNine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto delegate = std::make_shared<LMRCaptureDelegate>(nullptr);
  delegate->recordError.set(CaptureError{CaptureError::kDomain, kDeviceRemoved, "gone"});
  session_->captureControllerDelegate.set(delegate);
  context_->options.adhoc.set(true);
  context_->post_process_list.postProcessListAddJob(std::make_shared<AgentSubmit>());  // not waited for
  const auto ask = [this] {
    setLogSinkForTesting(tellOnStandardError, nullptr);
    EXPECT_TRUE(agent_.devices().deviceDisconnected());
    agent_.devices().announceLostDevice();
  };
  EXPECT_EXIT(ask(), ::testing::ExitedWithCode(69), "2 The capture device has been disconnected\\.");
  context_->options.adhoc.set(false);
}

#endif

}  // namespace
}  // namespace lmx
