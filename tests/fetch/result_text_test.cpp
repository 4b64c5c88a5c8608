// Every named result has its own plain-words text; values without a name still get their family's.
#include "tarvel/result.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Named {
  int32_t code;
  const char* words;  // a piece of the text that says what happened
};

class FetchResultText : public testing::TestWithParam<Named> {};

TEST_P(FetchResultText, SaysWhatHappened) {
  std::string text = TarvelResultText(GetParam().code);
  EXPECT_NE(text, "unknown result");
  EXPECT_NE(text.find(GetParam().words), std::string::npos) << GetParam().code << ": " << text;
}

INSTANTIATE_TEST_SUITE_P(
    EveryNamedValue, FetchResultText,
    testing::Values(Named{1, "fetched"}, Named{TARVEL_NOTHING_FETCHED, "nothing"},
                    Named{TARVEL_CLOSED, "connect"}, Named{TARVEL_TIMED_OUT, "timed out"},
                    Named{TARVEL_PEER_CLOSED, "closed"}, Named{TARVEL_FTP_TRANSIENT, "class 4"},
                    Named{TARVEL_FTP_REFUSED, "class 5"}, Named{TARVEL_TLS_RENEGOTIATION, "renegotiation"},
                    Named{TARVEL_TLS_TRUNCATED, "without close notify"},
                    Named{TARVEL_BAD_STATUS_LINE, "status line"}, Named{TARVEL_STOPPED, "stopped"},
                    Named{TARVEL_BAD_COMMAND, "bad command"}, Named{TARVEL_NO_DIRECTORY, "folder"},
                    Named{TARVEL_OUTPUT_NOT_CREATED, "created"}, Named{TARVEL_OUTPUT_NOT_WRITTEN, "written"},
                    Named{TARVEL_JOB_LOG_NOT_CREATED, "job log"}, Named{TARVEL_URL_WITHOUT_SLASH, "\"/\""},
                    Named{-404, "404 Not Found"}, Named{-302, "not followed"}, Named{-418, "4xx"},
                    Named{-599, "5xx"}, Named{TARVEL_SOCKET_RESET, "reset"},
                    Named{TARVEL_LINE_TOO_LONG, "too long"}, Named{TARVEL_OUT_OF_SPACE, "buffer space"},
                    Named{TARVEL_SOCKET_TIMED_OUT, "timed out"}, Named{TARVEL_SOCKET_REFUSED, "refused"},
                    Named{TARVEL_SOCKET_HOST_UNREACHABLE, "route"}, Named{TARVEL_HOST_NOT_FOUND, "resolve"},
                    Named{TARVEL_HOST_TRY_AGAIN, "resolve"}, Named{TARVEL_HOST_NO_ADDRESS, "resolve"},
                    Named{-10999, "Windows Sockets"}, Named{TARVEL_TLS_INTERNAL_ERROR, "handshake"},
                    Named{TARVEL_TLS_UNSUPPORTED, "older than TLS 1.2"},
                    Named{TARVEL_TLS_NO_PROVIDER, "provider"}, Named{TARVEL_TLS_NO_CREDENTIALS, "client certificate"},
                    Named{TARVEL_TLS_WRONG_PRINCIPAL, "another host"}, Named{TARVEL_TLS_UNTRUSTED, "not trusted"},
                    Named{TARVEL_TLS_ILLEGAL_MESSAGE, "no TLS"}, Named{TARVEL_TLS_CERT_EXPIRED, "expired"},
                    Named{TARVEL_TLS_ALGORITHM_MISMATCH, "in common"}, Named{TARVEL_CERT_EXPIRED, "expired"},
                    Named{TARVEL_CERT_UNTRUSTED_ROOT, "not trusted"}, Named{TARVEL_CERT_CHAINING, "chain"},
                    Named{TARVEL_CERT_REVOKED, "revoked"}, Named{TARVEL_CERT_NAME_MISMATCH, "another host"},
                    Named{TARVEL_CERT_WRONG_USAGE, "server"}, Named{TARVEL_CERT_SIGNATURE, "signature"},
                    Named{static_cast<int32_t>(0x800B0111u), "certificate"},
                    Named{static_cast<int32_t>(0x80090399u), "TLS"}));

TEST(FetchResultText, AnUnnamedValueIsSaidToBeUnknown) {
  EXPECT_STREQ(TarvelResultText(-3000), "unknown result");
  EXPECT_STREQ(TarvelResultText(-12000), "unknown result");
}

class FileResultText : public testing::TestWithParam<Named> {};

TEST_P(FileResultText, SaysWhatHappened) {
  std::string text = TarvelFileResultText(GetParam().code);
  EXPECT_NE(text.find(GetParam().words), std::string::npos) << GetParam().code << ": " << text;
}

INSTANTIATE_TEST_SUITE_P(
    EveryNamedValue, FileResultText,
    testing::Values(Named{12, "converted"}, Named{TARVEL_FILE_BAD_ARGUMENT, "out of range"},
                    Named{TARVEL_FILE_INPUT_NOT_OPENED, "opened"}, Named{TARVEL_FILE_INPUT_TOO_SHORT, "2 bytes"},
                    Named{TARVEL_FILE_NO_MAPPING, "mapped"}, Named{TARVEL_FILE_NO_VIEW, "view"},
                    Named{TARVEL_FILE_OUTPUT_NOT_CREATED, "created"}, Named{TARVEL_FILE_NO_CONVERSION, "no result"},
                    Named{TARVEL_FILE_WRITE_FAILED, "writing"}, Named{-9, "unknown"}));

}  // namespace
