// Hostile or failing servers never get a secret shown back: the passwords of a job (an FTP login
// in the URL, -A credentials, -P proxy credentials) appear neither in the job log nor in what the
// job reports, whether the server refuses them or the job fails later.
#include "tarvel/fetch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "../peers/loopback_peer.h"
#include "../support/temp_dir.h"

namespace {

const char kSecret[] = "s3cretPassw0rd";

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Answers every line it reads with reply, then closes once the client is silent or gone.
peers::ScriptedServer::Script Refuser(std::string greeting, std::string reply) {
  return [greeting, reply](peers::Socket& peer) {
    if (!greeting.empty()) peer.Send(greeting);
    for (std::string piece = peer.Receive(); !piece.empty(); piece = peer.Receive()) {
      peer.Send(reply);
      if (reply.rfind("HTTP/", 0) == 0) return;
    }
  };
}

struct SecretCase {
  const char* name;
  std::string greeting;
  std::string reply;
  // The command without -d and -l; PORT stands for the server's port.
  std::string command;
  int32_t result;  // proof that the job reached the server
};

class SecretsTest : public ::testing::TestWithParam<SecretCase> {};

TEST_P(SecretsTest, NoSecretInTheLogOrTheResult) {
  const SecretCase& c = GetParam();
  peers::ScriptedServer server(Refuser(c.greeting, c.reply));
  std::string command = c.command;
  for (size_t at = command.find("PORT"); at != std::string::npos; at = command.find("PORT"))
    command.replace(at, 4, std::to_string(server.port()));
  TempDir dir;
  std::string log = dir / "job.log";
  std::string full = "-d " + dir.path() + " -l " + log + " -t 2 " + command;
  int32_t result = D3evo(full.c_str(), nullptr);
  EXPECT_EQ(result, c.result);
  server.Join();
  std::string logged = FileBytes(log);
  EXPECT_NE(logged.find("end "), std::string::npos) << logged;
  EXPECT_EQ(logged.find(kSecret), std::string::npos) << logged;
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, SecretsTest,
    ::testing::Values(
        SecretCase{"FtpLoginRefused", "220 ready\r\n", "530 Login incorrect\r\n",
                   std::string("ftp://user:") + kSecret + "@127.0.0.1:PORT/a.txt", -1},
        SecretCase{"FtpAnswersPasswordWithGarbage", "220 ready\r\n", "331 more\r\n",
                   std::string("ftp://user:") + kSecret + "@127.0.0.1:PORT/a.txt", -1},
        SecretCase{"HttpCredentialsRefused", "", "HTTP/1.0 401 Unauthorized\r\n\r\n",
                   std::string("-A user:") + kSecret + " http://127.0.0.1:PORT/a.txt", -401},
        SecretCase{"ProxyCredentialsRefused", "", "HTTP/1.0 407 Proxy Authentication Required\r\n\r\n",
                   std::string("-p 127.0.0.1:PORT -P proxy:") + kSecret + " http://origin.invalid/a.txt", -407},
        SecretCase{"TunnelCredentialsRefused", "", "HTTP/1.0 407 Proxy Authentication Required\r\n\r\n",
                   std::string("-p 127.0.0.1:PORT -P proxy:") + kSecret + " https://origin.invalid/a.txt", -407}),
    [](const ::testing::TestParamInfo<SecretCase>& row) { return std::string(row.param.name); });

}  // namespace
