/*
 * Drives real loopback sockets through the physical socket server on one AutoThread, pumping
 * messages with PumpUntil until the recorded events show the awaited state. Each fixture test
 * builds a listener on a system-chosen port and, where needed, connects and accepts a pair. The
 * tests check how data, orderly closes, resets and refusals surface as read, write and close
 * events with a SocketError. The remaining tests cover address parsing and printing, and the
 * asynchronous resolver, whose result arrives as a signal on the starting thread.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>

#include "rtc/base/asyncresolver.h"
#include "rtc/base/physicalsocketserver.h"
#include "rtc/base/thread.h"
#include "support/pump.h"

namespace {

using testing_support::PumpUntil;

// Records a socket's events as they arrive on the owning thread.
struct Events : public sigslot::has_slots<> {
  int connects = 0, reads = 0, writes = 0, closes = 0;
  // Starts at -1, which is neither a clean close nor an error the tests expect, so a close that
  // never came stays visible.
  rtc::SocketError close_error{-1};
  // Connects all four socket signals to the counters; events before this call are not counted.
  void Attach(rtc::AsyncSocket* s) {
    s->SignalConnectEvent.connect(this, &Events::OnConnect);
    s->SignalReadEvent.connect(this, &Events::OnRead);
    s->SignalWriteEvent.connect(this, &Events::OnWrite);
    s->SignalCloseEvent.connect(this, &Events::OnClose);
  }
  void OnConnect(rtc::AsyncSocket*) { ++connects; }
  void OnRead(rtc::AsyncSocket*) { ++reads; }
  void OnWrite(rtc::AsyncSocket*) { ++writes; }
  void OnClose(rtc::AsyncSocket*, rtc::SocketError e) {
    ++closes;
    close_error = e;
  }
};

class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ss_ = thread_.socketserver();
    listener_.reset(ss_->CreateAsyncSocket(AF_INET, SOCK_STREAM));
    ASSERT_TRUE(listener_);
    // Port 0 lets the system pick a free port, read back through GetLocalAddress.
    ASSERT_EQ(listener_->Bind(rtc::SocketAddress("127.0.0.1", 0)), 0);
    ASSERT_EQ(listener_->Listen(5), 0);
    listen_addr_ = listener_->GetLocalAddress();
    ASSERT_NE(listen_addr_.port(), 0);
    listen_events_.Attach(listener_.get());
  }

  // Connects a client to the listener and accepts it; both ends are connected when this returns.
  void ConnectPair() {
    client_.reset(ss_->CreateAsyncSocket(AF_INET, SOCK_STREAM));
    client_events_.Attach(client_.get());
    ASSERT_EQ(client_->Connect(listen_addr_), 0);
    ASSERT_TRUE(PumpUntil(&thread_, [&] { return client_events_.connects == 1; }));
    // The listener reports the waiting connection as a read event, and Accept is called only after
    // it.
    ASSERT_TRUE(PumpUntil(&thread_, [&] { return listen_events_.reads >= 1; }));
    server_.reset(listener_->Accept(nullptr));
    ASSERT_TRUE(server_);
    server_events_.Attach(server_.get());
    EXPECT_EQ(client_->GetState(), rtc::Socket::CS_CONNECTED);
  }

  // Reads until Recv returns 0 or less, so it returns what was buffered and stops alike at
  // would-block, close or error.
  std::string ReadAll(rtc::AsyncSocket* s) {
    std::string out;
    char buf[4096];
    int n;
    while ((n = s->Recv(buf, sizeof(buf))) > 0) out.append(buf, n);
    return out;
  }

  rtc::AutoThread thread_;
  rtc::SocketServer* ss_ = nullptr;
  std::unique_ptr<rtc::AsyncSocket> listener_, client_, server_;
  rtc::SocketAddress listen_addr_;
  Events listen_events_, client_events_, server_events_;
};

TEST_F(SocketTest, ConnectWriteReadBothWays) {
  ConnectPair();
  ASSERT_EQ(client_->Send("hello", 5), 5);
  ASSERT_TRUE(PumpUntil(&thread_, [&] { return server_events_.reads >= 1; }));
  EXPECT_EQ(ReadAll(server_.get()), "hello");
  EXPECT_TRUE(server_->IsBlocking());  // drained: "nothing now", not an error

  ASSERT_EQ(server_->Send("world!", 6), 6);
  ASSERT_TRUE(PumpUntil(&thread_, [&] { return client_events_.reads >= 1; }));
  EXPECT_EQ(ReadAll(client_.get()), "world!");
  // The client's remote address is the one it connected to.
  EXPECT_EQ(client_->GetRemoteAddress(), listen_addr_);
}

TEST_F(SocketTest, ConnectionRefusedArrivesAsACloseWithTheSystemError) {
  // A port that was just free: bind, note it, close, then connect to it.
  std::unique_ptr<rtc::AsyncSocket> probe(ss_->CreateAsyncSocket(AF_INET, SOCK_STREAM));
  // The address is bound but never listened on, so once closed nothing accepts there.
  ASSERT_EQ(probe->Bind(rtc::SocketAddress("127.0.0.1", 0)), 0);
  rtc::SocketAddress dead = probe->GetLocalAddress();
  probe->Close();

  client_.reset(ss_->CreateAsyncSocket(AF_INET, SOCK_STREAM));
  client_events_.Attach(client_.get());
  // The refusal may come back from Connect itself or, for a connect still in progress, as a close
  // event. Both branches accept only ECONNREFUSED.
  int rc = client_->Connect(dead);
  if (rc == 0) {
    ASSERT_TRUE(PumpUntil(&thread_, [&] { return client_events_.closes == 1; }));
    EXPECT_EQ(client_events_.close_error, rtc::SocketError(ECONNREFUSED));
  } else {
    EXPECT_EQ(client_->GetError(), rtc::SocketError(ECONNREFUSED));
  }
  // Either way no connect event fires and the socket ends closed.
  EXPECT_EQ(client_events_.connects, 0);
  EXPECT_EQ(client_->GetState(), rtc::Socket::CS_CLOSED);
}

TEST_F(SocketTest, PeerCloseIsACloseWithoutError) {
  ConnectPair();
  server_->Close();
  ASSERT_TRUE(PumpUntil(&thread_, [&] { return client_events_.closes == 1; }));
  // An orderly close by the peer reports an error value that is ok.
  EXPECT_TRUE(client_events_.close_error.ok());
}

TEST_F(SocketTest, DataBeforePeerCloseIsReadFirst) {
  ConnectPair();
  ASSERT_EQ(server_->Send("last words", 10), 10);
  server_->Close();
  ASSERT_TRUE(PumpUntil(&thread_, [&] { return client_events_.reads >= 1; }));
  // Bytes sent before the close arrive, and are read, before the close event.
  EXPECT_EQ(ReadAll(client_.get()), "last words");
  ASSERT_TRUE(PumpUntil(&thread_, [&] { return client_events_.closes == 1; }));
  EXPECT_TRUE(client_events_.close_error.ok());
}

TEST_F(SocketTest, ResetByPeerIsACloseWithConnReset) {
  ConnectPair();
  // Linger with a zero time-out turns the close into a reset.
  struct linger lg = {1, 0};
  // Reach the descriptor through the dispatcher side of the socket.
  auto* d = dynamic_cast<rtc::Dispatcher*>(server_.get());
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(setsockopt(d->GetDescriptor(), SOL_SOCKET, SO_LINGER, &lg, sizeof(lg)), 0);
  server_->Close();
  ASSERT_TRUE(PumpUntil(&thread_, [&] { return client_events_.closes == 1; }));
  EXPECT_EQ(client_events_.close_error, rtc::SocketError(ECONNRESET));
}

// Moves a payload the way the server link does: write until the socket would block, go on at the
// write event; read at each read event until nothing is left.
struct Pipe : public sigslot::has_slots<> {
  // received collects everything read, and sent is how far the payload has been handed to Send.
  std::string payload, received;
  size_t sent = 0;
  // short_writes counts both sends that took only part of the request and sends refused as
  // would-block.
  int short_writes = 0, write_events = 0;
  void Write(rtc::AsyncSocket* s) {
    while (sent < payload.size()) {
      int n = s->Send(payload.data() + sent, payload.size() - sent);
      // A negative result must be a would-block; the rest is resumed from the write event.
      if (n < 0) {
        EXPECT_TRUE(s->IsBlocking());
        ++short_writes;
        return;
      }
      if (static_cast<size_t>(n) < payload.size() - sent) ++short_writes;
      sent += n;
    }
  }
  void OnWrite(rtc::AsyncSocket* s) {
    ++write_events;
    Write(s);
  }
  void OnRead(rtc::AsyncSocket* s) {
    char buf[8192];
    int n;
    while ((n = s->Recv(buf, sizeof(buf))) > 0) received.append(buf, n);
  }
};

TEST_F(SocketTest, PartialWritesCompleteOnTheWriteEvent) {
  ConnectPair();
  // Small send and receive buffers keep 128 KiB from fitting in one send.
  client_->SetOption(rtc::Socket::OPT_SNDBUF, 8192);
  server_->SetOption(rtc::Socket::OPT_RCVBUF, 8192);
  Pipe pipe;
  pipe.payload.resize(128 * 1024);
  // Multiplying by the odd number 31 makes every run of 256 bytes differ, so lost or reordered
  // bytes break the comparison.
  for (size_t i = 0; i < pipe.payload.size(); ++i) pipe.payload[i] = static_cast<char>(i * 31 + 7);
  client_->SignalWriteEvent.connect(&pipe, &Pipe::OnWrite);
  server_->SignalReadEvent.connect(&pipe, &Pipe::OnRead);
  // Only the first call is made by hand; every later write happens inside OnWrite.
  pipe.Write(client_.get());
  ASSERT_TRUE(PumpUntil(&thread_, [&] { return pipe.received.size() == pipe.payload.size(); },
                        30000));
  EXPECT_GE(pipe.short_writes, 1);
  EXPECT_GE(pipe.write_events, 1);
  EXPECT_TRUE(pipe.received == pipe.payload);
}

TEST_F(SocketTest, AShortWriteAsksForTheWriteEvent) {
  ConnectPair();
  client_->SetOption(rtc::Socket::OPT_SNDBUF, 8192);
  server_->SetOption(rtc::Socket::OPT_RCVBUF, 8192);
  std::string big(1 << 20, 'x');
  // One mebibyte against 8192-byte buffers.
  int n = client_->Send(big.data(), big.size());
  ASSERT_GT(n, 0);
  ASSERT_LT(static_cast<size_t>(n), big.size());  // accepted in part, without a failed send
  Pipe drain;
  server_->SignalReadEvent.connect(&drain, &Pipe::OnRead);
  // Reading once by hand frees room. The write event must then come, even though no Send ever
  // failed.
  drain.OnRead(server_.get());
  ASSERT_TRUE(PumpUntil(&thread_, [&] { return client_events_.writes >= 1; }));
}

TEST_F(SocketTest, AResetTakenByRecvStillClosesWithTheReset) {
  ConnectPair();
  struct linger lg = {1, 0};
  auto* d = dynamic_cast<rtc::Dispatcher*>(server_.get());
  ASSERT_EQ(setsockopt(d->GetDescriptor(), SOL_SOCKET, SO_LINGER, &lg, sizeof(lg)), 0);
  server_->Close();
  // The owner reads before the event loop has looked (on loopback the reset is already there):
  // the system hands the reset to this read, and only once.
  char buf[16];
  EXPECT_EQ(client_->Recv(buf, sizeof(buf)), -1);
  EXPECT_EQ(client_->GetError(), rtc::SocketError(ECONNRESET));
  // Even though Recv consumed the reset, the event loop must still deliver the close with
  // ECONNRESET.
  ASSERT_TRUE(PumpUntil(&thread_, [&] { return client_events_.closes == 1; }));
  EXPECT_EQ(client_events_.close_error, rtc::SocketError(ECONNRESET));
}

TEST_F(SocketTest, ConnectToAnUnresolvedNameFailsAtOnce) {
  client_.reset(ss_->CreateAsyncSocket(AF_INET, SOCK_STREAM));
  // An address holding a name rather than an IP fails with -1 at once, and the socket stays
  // closed.
  EXPECT_EQ(client_->Connect(rtc::SocketAddress("zone.example", 80)), -1);
  EXPECT_EQ(client_->GetState(), rtc::Socket::CS_CLOSED);
}

TEST(SocketErrorTest, IsItsOwnKindWithTheSystemText) {
  // A SocketError keeps the system error number, its message is the strerror text, and the default
  // value is ok.
  rtc::SocketError e(ECONNREFUSED);
  EXPECT_EQ(e.value(), ECONNREFUSED);
  EXPECT_FALSE(e.ok());
  EXPECT_EQ(e.message(), std::string(strerror(ECONNREFUSED)));
  EXPECT_TRUE(rtc::SocketError().ok());
}

TEST(SocketAddressTest, ParsesAndPrints) {
  struct Case {
    std::string host;
    int port;
    bool resolved;
    std::string text;
  } cases[] = {
      {"127.0.0.1", 8000, true, "127.0.0.1:8000"},
      {"::1", 443, true, "[::1]:443"},
      {"zs.example.net", 9000, false, "zs.example.net:9000"},
  };
  for (const auto& c : cases) {
    rtc::SocketAddress a(c.host, c.port);
    // Literal IPv4 and IPv6 addresses count as resolved and a name does not. IPv6 prints in
    // brackets so its colons do not run into the port.
    EXPECT_EQ(!a.IsUnresolvedIP(), c.resolved) << c.host;
    EXPECT_EQ(a.ToString(), c.text);
    EXPECT_EQ(a.port(), c.port);
  }
}

// Name lookups. Only names that never leave the machine: "localhost" comes from the hosts file, and a
// malformed name is refused by the resolver library before any query is sent.
struct ResolveWatcher : public sigslot::has_slots<> {
  int done = 0;
  std::thread::id on_thread;
  void OnDone(rtc::AsyncResolverInterface*) {
    ++done;
    on_thread = std::this_thread::get_id();
  }
};

TEST(AsyncResolverTest, ResolvesOffThreadAndReportsOnTheCallersThread) {
  rtc::AutoThread thread;
  ResolveWatcher w;
  // The resolver is made with new and ended through Destroy; it is never deleted here.
  auto* resolver = new rtc::AsyncResolver();
  resolver->SignalDone.connect(&w, &ResolveWatcher::OnDone);
  resolver->Start(rtc::SocketAddress("localhost", 4321));
  ASSERT_TRUE(PumpUntil(&thread, [&] { return w.done == 1; }));
  // The signal runs on the thread that called Start.
  EXPECT_EQ(w.on_thread, std::this_thread::get_id());
  EXPECT_EQ(resolver->GetError(), 0);
  rtc::SocketAddress out;
  ASSERT_TRUE(resolver->GetResolvedAddress(AF_UNSPEC, &out));
  // Along with the loopback address, the result keeps the requested port and host name.
  EXPECT_TRUE(out.ipaddr().IsLoopback());
  EXPECT_EQ(out.port(), 4321);
  EXPECT_EQ(out.hostname(), "localhost");
  resolver->Destroy(false);
}

TEST(AsyncResolverTest, FailureIsReportedWithTheLookupError) {
  rtc::AutoThread thread;
  ResolveWatcher w;
  auto* resolver = new rtc::AsyncResolver();
  resolver->SignalDone.connect(&w, &ResolveWatcher::OnDone);
  resolver->Start(rtc::SocketAddress("bad..name", 80));
  ASSERT_TRUE(PumpUntil(&thread, [&] { return w.done == 1; }));
  // A malformed name fails with a nonzero error and gives no address.
  EXPECT_NE(resolver->GetError(), 0);
  rtc::SocketAddress out;
  EXPECT_FALSE(resolver->GetResolvedAddress(AF_INET, &out));
  resolver->Destroy(true);
}

TEST(AsyncResolverTest, DestroyFromInsideTheSignalAndASecondStartAreSafe) {
  rtc::AutoThread thread;
  struct SelfDestroying : public sigslot::has_slots<> {
    int done = 0;
    void OnDone(rtc::AsyncResolverInterface* r) {
      ++done;
      r->Destroy(false);  // the resolver is still emitting this signal
    }
  } w;
  auto* resolver = new rtc::AsyncResolver();
  resolver->SignalDone.connect(&w, &SelfDestroying::OnDone);
  resolver->Start(rtc::SocketAddress("localhost", 80));
  resolver->Start(rtc::SocketAddress("localhost", 81));  // refused, not a second thread
  ASSERT_TRUE(PumpUntil(&thread, [&] { return w.done == 1; }));
  // One more pass over the queued messages would expose any second signal from the refused Start.
  thread.ProcessMessages(0);
  EXPECT_EQ(w.done, 1);
}

TEST(AsyncResolverTest, DestroyedBeforeTheResultArrivesNeverSignals) {
  rtc::AutoThread thread;
  ResolveWatcher w;
  // Twenty resolvers, each destroyed right after Start, with the argument alternating between true
  // and false.
  for (int i = 0; i < 20; ++i) {
    auto* resolver = new rtc::AsyncResolver();
    resolver->SignalDone.connect(&w, &ResolveWatcher::OnDone);
    resolver->Start(rtc::SocketAddress("localhost", 80));
    resolver->Destroy(i % 2 == 0);
  }
  // Any result already queued is processed here, and none may reach the watcher.
  thread.ProcessMessages(0);
  EXPECT_EQ(w.done, 0);
}

}  // namespace
