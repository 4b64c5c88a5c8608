// Reading a loopback stream through YSocket::Read against a plain blocking recv loop, and the
// processor time a YSocket spends waiting on an idle connection.
#include "tarvel/ysocket.h"

#include "../tests/peers/loopback_peer.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <string>

namespace {

constexpr int64_t kStreamBytes = int64_t{1} << 30;

// Sends kStreamBytes to one client as fast as the connection takes them, then closes.
peers::ScriptedServer::Script Streamer() {
  return [](peers::Socket& peer) {
    std::string block(256 * 1024, 'x');
    for (int64_t left = kStreamBytes; left > 0; left -= static_cast<int64_t>(block.size())) {
      if (!peer.Send(block)) {
        return;
      }
    }
  };
}

void YSocketRead(benchmark::State& state) {
  for (auto _ : state) {
    peers::ScriptedServer server(Streamer());
    YSocket socket;
    if (socket.Connect("127.0.0.1", server.port(), 30) != 0) {
      state.SkipWithError("connect failed");
      return;
    }
    int64_t total = 0;
    int length = 0;
    int error = 0;
    while (char* block = socket.Read(&length, &error, 0)) {
      total += length;
      socket.Free(block);
    }
    if (total != kStreamBytes || error != -3) {
      state.SkipWithError("short stream");
      return;
    }
    state.SetBytesProcessed(state.bytes_processed() + total);
  }
}

void PlainRecv(benchmark::State& state) {
  for (auto _ : state) {
    peers::ScriptedServer server(Streamer());
    peers::Socket client(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address = peers::LoopbackAddress(server.port());
    if (::connect(client.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      state.SkipWithError("connect failed");
      return;
    }
    int64_t total = 0;
    char chunk[16384];
    for (ssize_t got; (got = ::recv(client.fd(), chunk, sizeof chunk, 0)) > 0;) {
      total += got;
    }
    if (total != kStreamBytes) {
      state.SkipWithError("short stream");
      return;
    }
    state.SetBytesProcessed(state.bytes_processed() + total);
  }
}

double ThreadCpuSeconds() {
  rusage usage = {};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A read on a connection where nothing arrives, until its 2 s time-out.
void IdleWait(benchmark::State& state) {
  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    peers::ScriptedServer server([](peers::Socket& peer) { peer.ReceiveAll(); });
    YSocket socket;
    if (socket.Connect("127.0.0.1", server.port(), 2) != 0) {
      state.SkipWithError("connect failed");
      return;
    }
    char line[16];
    double cpuStart = ThreadCpuSeconds();
    auto wallStart = std::chrono::steady_clock::now();
    if (socket.ReadString(line, sizeof line) != -2) {
      state.SkipWithError("the wait did not time out");
      return;
    }
    cpu += ThreadCpuSeconds() - cpuStart;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    socket.Close();
  }
  state.counters["core_percent"] = 100.0 * cpu / wall;
}

}  // namespace

BENCHMARK(YSocketRead)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(PlainRecv)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(IdleWait)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
