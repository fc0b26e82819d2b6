// Post-to-dispatch latency across two threads, and socket read dispatch on loopback.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>

#include "rtc/base/criticalsection.h"
#include "rtc/base/physicalsocketserver.h"
#include "rtc/base/thread.h"

namespace {

struct Ping : public rtc::MessageHandler {
  rtc::Event done{false, false};
  void OnMessage(rtc::Message*) override { done.Set(); }
};

// One post from this thread to a worker, and the worker's dispatch of it.
void BM_PostToDispatchAcrossThreads(benchmark::State& state) {
  rtc::Thread worker;
  worker.Start();
  Ping ping;
  for (auto _ : state) {
    worker.Post(&ping, 1);
    ping.done.Wait(rtc::Event::kForever);
  }
  worker.Stop();
}
BENCHMARK(BM_PostToDispatchAcrossThreads)->UseRealTime();

struct Echo : public sigslot::has_slots<> {
  char buf[64];
  int reads = 0;
  void OnRead(rtc::AsyncSocket* s) {
    while (s->Recv(buf, sizeof(buf)) > 0) {
    }
    ++reads;
  }
};

// One small write on a connected loopback pair and the read event's dispatch on the other end.
void BM_SocketReadDispatch(benchmark::State& state) {
  rtc::AutoThread thread;
  rtc::SocketServer* ss = thread.socketserver();
  std::unique_ptr<rtc::AsyncSocket> listener(ss->CreateAsyncSocket(AF_INET, SOCK_STREAM));
  listener->Bind(rtc::SocketAddress("127.0.0.1", 0));
  listener->Listen(1);
  std::unique_ptr<rtc::AsyncSocket> client(ss->CreateAsyncSocket(AF_INET, SOCK_STREAM));
  client->Connect(listener->GetLocalAddress());
  std::unique_ptr<rtc::AsyncSocket> server;
  while (!server) {
    ss->Wait(10, true);
    server.reset(listener->Accept(nullptr));
  }
  while (client->GetState() != rtc::Socket::CS_CONNECTED) ss->Wait(10, true);
  Echo echo;
  server->SignalReadEvent.connect(&echo, &Echo::OnRead);
  for (auto _ : state) {
    int before = echo.reads;
    client->Send("x", 1);
    while (echo.reads == before) ss->Wait(1000, true);
  }
}
BENCHMARK(BM_SocketReadDispatch)->UseRealTime();

}  // namespace
