// The system log, with a log daemon of the test's own.
#include "platform/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "support/unique_fd.h"
#include "tests/unit/doubles/log_capture.h"

namespace lmx {
namespace {

using ::testing::ExitedWithCode;
using testing::LogCapture;

struct ContextDeleter {
  void operator()(LogContext* context) const { LMPLogDestroyContext(context); }
};
using Context = std::unique_ptr<LogContext, ContextDeleter>;
Context newContext(const char* facility = "com.zandor.lumex") {
  return Context(LMPLogCreateContext("lmxagentd", facility));
}

/// Listens on the log's socket.
class LogDaemon {
 public:
  LogDaemon() : path_(systemPath(kLogSocket)), fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    EXPECT_LT(path_.size(), sizeof address.sun_path);
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  LogDaemon(const LogDaemon&) = delete;
  LogDaemon& operator=(const LogDaemon&) = delete;
  ~LogDaemon() { unlink(path_.c_str()); }

  /// The next datagram, or nothing when none arrives in time.
  std::optional<std::string> receive(int milliseconds = 20000) {
    const timeval limit{milliseconds / 1000, milliseconds % 1000 * 1000};
    setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string buffer(65536, '\0');
    const ssize_t size = recv(fd_.get(), buffer.data(), buffer.size(), milliseconds == 0 ? MSG_DONTWAIT : 0);
    if (size < 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(size));
    return buffer;
  }
  /// The text of the next datagram, without its header.
  std::string receiveText(int milliseconds = 20000) {
    const auto datagram = receive(milliseconds);
    if (!datagram) return "(nothing)";
    const auto colon = datagram->find("]: ");
    return colon == std::string::npos ? "(no head)" : datagram->substr(colon + 3);
  }

 private:
  std::string path_;
  UniqueFd fd_;
};

/// The number in "N messages lost"; nothing for any other text.
std::optional<int> lostIn(const std::string& text) {
  int number = 0;
  int length = 0;
  const int read = std::sscanf(text.c_str(), "%d messages lost%n", &number, &length);
  if (read != 1 || length != static_cast<int>(text.size())) return std::nullopt;
  return number;
}

TEST(Log, DatagramHasPriorityTimeProgramAndProcess) {
  LogDaemon daemon;
  const Context context = newContext();
  LMPLogMessage(context.get(), kLogError, "%s is %d", "answer", 42);
  const std::string expected =
      "<27>(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] "
      "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] lmxagentd\\[" +
      std::to_string(getpid()) + "\\]: answer is 42";
  EXPECT_THAT(daemon.receive().value_or(""), ::testing::MatchesRegex(expected));
}

TEST(Log, FacilityNamesMapToSyslogFacilities) {
  struct Case {
    const char* name;
    int code;
  };
  constexpr Case kCases[] = {{"com.zandor.lumex", LOG_DAEMON},
                             {"daemon", LOG_DAEMON},
                             {"local3", LOG_LOCAL3},
                             {"auth", LOG_AUTH},
                             {"user", LOG_USER},
                             {"something", LOG_USER},
                             {"", LOG_USER}};
  LogDaemon daemon;
  for (const auto& [name, code] : kCases) {
    LMPLogMessage(newContext(name).get(), kLogInfo, "x");
    const std::string head = '<' + std::to_string(code | LOG_INFO) + '>';
    EXPECT_TRUE(daemon.receive().value_or("").starts_with(head)) << name;
  }
}

TEST(Log, LevelsOutOfRangeAreClamped) {
  LogDaemon daemon;
  const Context context = newContext("user");
  LMPLogMessage(context.get(), 99, "x");
  EXPECT_TRUE(daemon.receive().value_or("").starts_with("<15>"));
  LMPLogMessage(context.get(), -1, "x");
  EXPECT_TRUE(daemon.receive().value_or("").starts_with("<8>"));
}

TEST(Log, ContextNeedsAProgramAndAFacility) {
  EXPECT_EQ(LMPLogCreateContext(nullptr, "user"), nullptr);
  EXPECT_EQ(LMPLogCreateContext("lmxagentd", nullptr), nullptr);
  LMPLogDestroyContext(nullptr);
}

TEST(Log, ContextIsCreatedWithoutALogDaemon) { EXPECT_NE(newContext(), nullptr); }

TEST(Log, ControlCharactersAreEscaped) {
  struct Case {
    std::string text;
    std::string logged;
  };
  const Case cases[] = {
      {"plain text, \xC3\xA4 \\n", "plain text, \xC3\xA4 \\n"},
      {"a\nb", "a\\nb"},
      {"a\r\tb", "a\\r\\tb"},
      {"\x1B[31m\x7F", "\\x1B[31m\\x7F"},
      {"\xC2\x9B"
       "31m",
       "\\xC2\\x9B"
       "31m"},
      {"kept\n", "kept\n"},
      {"one kept\n\n", "one kept\\n\n"},
      {"\n", "\n"},
      {"", ""},
      {"<3>forged\n<3>Jan  1 00:00:00 kernel: x", "<3>forged\\n<3>Jan  1 00:00:00 kernel: x"},
  };
  LogDaemon daemon;
  const Context context = newContext();
  for (const auto& [text, logged] : cases) {
    LMPLogMessage(context.get(), kLogInfo, "%s", text.c_str());
    EXPECT_EQ(daemon.receiveText(), logged);
  }
}

TEST(Log, AddressesLoseTheirPasswords) {
  LogDaemon daemon;
  const Context context = newContext();
  LMPLogMessage(context.get(), kLogInfo, "lost %s", "rtsp://user:secret@camera/x");
  EXPECT_EQ(daemon.receiveText(), "lost rtsp://***@camera/x");
  LMPLogMessage(context.get(), kLogInfo, "rtsp://camera/x\nask user:secret@camera");
  EXPECT_EQ(daemon.receiveText(), "rtsp://camera/x\\nask user:secret@camera");
}

TEST(Log, MessageEndsAtEightKibibytes) {
  LogDaemon daemon;
  const Context context = newContext();
  LMPLogMessage(context.get(), kLogInfo, "%s", std::string(10000, 'x').c_str());
  EXPECT_EQ(daemon.receiveText(), std::string(8192, 'x'));
  LMPLogMessage(context.get(), kLogInfo, "%s", std::string(8192, '\x01').c_str());
  EXPECT_LE(daemon.receiveText().size(), 8192U);
}

TEST(Log, UnformattableMessageIsLoggedAsItsFormat) {
  const wchar_t text[] = {0x20AC, 0};  // has no encoding in the C locale
  const LogCapture capture;
  LMPLogMessage(nullptr, kLogError, "name: %ls", text);
  EXPECT_TRUE(capture.contains(kLogError, "message that can't be formatted: name: %ls"));
}

TEST(Log, ErrnoIsKept) {
  const Context context = newContext();  // no daemon listens, so system calls fail
  errno = EDOM;
  LMPLogMessage(context.get(), kLogInfo, "x");
  EXPECT_EQ(errno, EDOM);
}

TEST(Log, FullSocketNeverBlocksAndTheLossIsReportedOnce) {
  LogDaemon daemon;
  const Context context = newContext();
  constexpr int kSent = 2000;
  for (int i = 0; i < kSent; ++i) LMPLogMessage(context.get(), kLogInfo, "filler");
  int received = 0;
  while (daemon.receive(0)) ++received;
  ASSERT_LT(received, kSent);
  LMPLogMessage(context.get(), kLogInfo, "after");
  EXPECT_EQ(lostIn(daemon.receiveText()), kSent - received);
  EXPECT_EQ(daemon.receiveText(), "after");
  LMPLogMessage(context.get(), kLogInfo, "later");
  EXPECT_EQ(daemon.receiveText(), "later");
}

TEST(Log, RestartedDaemonLosesNothing) {
  auto daemon = std::make_unique<LogDaemon>();
  const Context context = newContext();
  LMPLogMessage(context.get(), kLogInfo, "first");
  EXPECT_EQ(daemon->receiveText(), "first");
  daemon.reset();
  daemon = std::make_unique<LogDaemon>();
  LMPLogMessage(context.get(), kLogInfo, "second");
  EXPECT_EQ(daemon->receiveText(), "second");
}

TEST(Log, MessagesWithoutADaemonAreCountedForTheNextOne) {
  const Context context = newContext();
  for (int i = 0; i < 5; ++i) LMPLogMessage(context.get(), kLogInfo, "nobody hears");
  LogDaemon daemon;
  int sent = 5;
  std::optional<std::string> first;
  // The log tries to connect once a second. Keep logging until a message arrives.
  for (int i = 0; i < 500 && !first; ++i) {
    LMPLogMessage(context.get(), kLogInfo, "number %d", ++sent);
    first = daemon.receive(20);
  }
  ASSERT_TRUE(first);
  EXPECT_EQ(lostIn(first->substr(first->find("]: ") + 3)), sent - 1);
  EXPECT_EQ(daemon.receiveText(), "number " + std::to_string(sent));
}

TEST(Log, ThreadsWriteWholeMessages) {
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  LogDaemon daemon;
  const Context context = newContext();
  std::atomic<bool> done{false};
  int whole = 0;
  int lost = 0;
  std::thread reader([&] {
    for (;;) {
      const bool last = done;
      const auto text = daemon.receiveText(100);
      if (text == "(nothing)" && last) return;
      if (const auto number = lostIn(text)) lost += *number;
      if (text == "(nothing)" || lostIn(text)) continue;
      EXPECT_EQ(text, std::string(300, text[0]));
      ++whole;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      const std::string text(300, static_cast<char>('a' + t));
      for (int i = 0; i < kEach; ++i) LMPLogMessage(context.get(), kLogInfo, "%s", text.c_str());
    });
  }
  for (std::thread& writer : writers) writer.join();
  done = true;
  reader.join();
  // A loss at the very end is reported only with the next message.
  LMPLogMessage(context.get(), kLogInfo, "end");
  if (const auto number = lostIn(daemon.receiveText())) lost += *number;
  EXPECT_EQ(whole + lost, kThreads * kEach);
  EXPECT_GT(whole, 0);
}

TEST(Log, NullIsTheDefaultContext) {
  LogDaemon daemon;
  // Earlier messages may have been lost. Then the loss is reported before this message.
  std::string text;
  for (int i = 0; i < 500 && text != "default"; ++i) {
    LMPLogMessage(nullptr, kLogNotice, "default");
    for (text = daemon.receiveText(20); lostIn(text);) text = daemon.receiveText();
  }
  EXPECT_EQ(text, "default");
}

TEST(Log, SinkGetsEveryMessageInsteadOfTheLog) {
  LogDaemon daemon;
  const Context context = newContext();
  {
    const LogCapture capture;
    LMPLogMessage(context.get(), kLogWarning, "one\ntwo\n");
    LMPLogMessage(nullptr, kLogDebug, "three");
    EXPECT_THAT(capture.entries(), ::testing::ElementsAre(LogCapture::Entry{kLogWarning, "one\\ntwo\n"},
                                                          LogCapture::Entry{kLogDebug, "three"}));
  }
  LMPLogMessage(context.get(), kLogInfo, "after");
  EXPECT_EQ(daemon.receiveText(), "after");
}

/// Sets environment variables for a child that starts afresh, since this process has already read its own.
class Environment {
 public:
  Environment(const char* target, const char* level) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("LMXAGENTD_LOG", target, 1);
    setenv("LMXAGENTD_LOG_LEVEL", level, 1);
  }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  ~Environment() {
    unsetenv("LMXAGENTD_LOG");
    unsetenv("LMXAGENTD_LOG_LEVEL");
  }
};

void logAndExit() {
  LMPLogMessage(nullptr, kLogInfo, "shown");
  LMPLogMessage(nullptr, kLogWarning, "with its newline\n");
  LMPLogMessage(nullptr, kLogDebug, "detail");
  _exit(0);
}

TEST(LogDeathTest, StandardErrorShowsLevelsWhenAskedFor) {
  const Environment environment("stderr", "6");
  EXPECT_EXIT(logAndExit(), ExitedWithCode(0),
              ::testing::MatchesRegex("lmxagentd\\[[0-9]+\\] info: shown\n"
                                      "lmxagentd\\[[0-9]+\\] warning: with its newline\n"));
}

TEST(LogDeathTest, StandardErrorShowsEverythingByDefault) {
  const Environment environment("stderr", "");
  EXPECT_EXIT(logAndExit(), ExitedWithCode(0), "debug: detail\n");
}

TEST(LogDeathTest, StandardErrorStaysSilentWhenItIsNoTerminal) {
  const Environment environment("", "7");
  EXPECT_EXIT(logAndExit(), ExitedWithCode(0), ::testing::Eq(""));
}

}  // namespace
}  // namespace lmx
