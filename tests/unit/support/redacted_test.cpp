// Which parts of addresses become stars.
#include "support/redacted.h"

#include <gtest/gtest.h>

#include <string>

namespace lmx {
namespace {

struct Case {
  const char* text;
  const char* expected;
};

class Redacted : public ::testing::TestWithParam<Case> {};

TEST_P(Redacted, HidesUserAndPasswordOnly) {
  EXPECT_EQ(redacted(GetParam().text), GetParam().expected);
  EXPECT_EQ(redacted(GetParam().expected), GetParam().expected) << "a second time changes nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, Redacted,
    ::testing::Values(Case{"rtsp://user:secret@camera:554/stream", "rtsp://***@camera:554/stream"},
                      Case{"rtsp://user@camera/stream", "rtsp://***@camera/stream"},
                      Case{"rtsp://:secret@camera/", "rtsp://***@camera/"},
                      Case{"RTSPS://User:Secret@Camera", "RTSPS://***@Camera"},
                      Case{"http://user:secret@proxy:80/", "http://***@proxy:80/"},
                      Case{"rtsp+tls://user:secret@[fe80::1]:554/x", "rtsp+tls://***@[fe80::1]:554/x"}));

INSTANTIATE_TEST_SUITE_P(OddPasswords, Redacted,
                         ::testing::Values(Case{"rtsp://user:p@ss@camera/x", "rtsp://***@camera/x"},
                                           Case{"rtsp://user:a:b:c@camera/x", "rtsp://***@camera/x"},
                                           Case{"rtsp://user:a/b@camera/x", "rtsp://***@camera/x"},
                                           Case{"rtsp://user:a%40b%2Fc@camera/x", "rtsp://***@camera/x"},
                                           Case{"rtsp://user:p@s/s:w%rd@camera/x", "rtsp://***@camera/x"},
                                           Case{"rtsp://user:a?b#c@camera/x", "rtsp://***@camera/x"},
                                           Case{"rtsp://user:'quoted'@camera/x", "rtsp://***@camera/x"},
                                           Case{"rtsp://user:12/34@camera/x", "rtsp://***@camera/x"}));

INSTANTIATE_TEST_SUITE_P(
    InsideATextThatSaysMore, Redacted,
    ::testing::Values(
        Case{"cannot open rtsp://u:p@camera/x: gone", "cannot open rtsp://***@camera/x: gone"},
        Case{"'RecordingVideoInput' == 'rtsp://u:p@camera/x'\n",
             "'RecordingVideoInput' == 'rtsp://***@camera/x'\n"},
        Case{"rtsp://u:p@one/ and rtsp://v:q@two/ failed", "rtsp://***@one/ and rtsp://***@two/ failed"},
        Case{"rtsp://u:p@one/,rtsp://v:q@two/", "rtsp://***@one/,rtsp://***@two/"},
        Case{"rtsp://one/\nrtsp://v:q@two/", "rtsp://one/\nrtsp://***@two/"},
        Case{"rtsp://one:554/ (ask admin@example.org)", "rtsp://one:554/ (ask admin@example.org)"}));

INSTANTIATE_TEST_SUITE_P(
    NothingToHide, Redacted,
    ::testing::Values(Case{"", ""}, Case{"no address", "no address"}, Case{"user@host", "user@host"},
                      Case{"rtsp://camera:554/stream", "rtsp://camera:554/stream"},
                      Case{"rtsp://camera/user@home", "rtsp://camera/user@home"},
                      Case{"rtsp://camera/x?mail=a:b@c", "rtsp://camera/x?mail=a:b@c"},
                      Case{"rtsp://[fe80::1]:554/x@y", "rtsp://[fe80::1]:554/x@y"},
                      Case{"rtsp://@camera/x", "rtsp://@camera/x"}, Case{"rtsp://", "rtsp://"},
                      Case{"://user:secret@host", "://user:secret@host"},
                      Case{"file:///home/a:b@c.mov", "file:///home/a:b@c.mov"},
                      Case{"test://video?size=640x360", "test://video?size=640x360"},
                      Case{"pipewire:alsa_input.usb-a@b:1", "pipewire:alsa_input.usb-a@b:1"}));

}  // namespace
}  // namespace lmx
