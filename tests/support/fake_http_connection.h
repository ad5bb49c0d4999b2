// A scripted stand-in for the file source's TCP connections: each connect
// takes the next script, which says whether the connect succeeds and what
// the server "sends" (segments, each handed out over as many receives as
// the reader's asks need, then a close, a failure or a time-out). Every
// byte the source sends is recorded. Header-only so that the fuzz harness
// can use it too.
#pragma once

#include <algorithm>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Services/files/http_connection.h"

namespace zorl::test {

struct FakeStep {
  enum Kind { kBytes, kClose, kFail, kTimeOut } kind = kBytes;
  std::string bytes;
};

struct FakeScript {
  receiver::ConnectResult connect = receiver::ConnectResult::kConnected;
  std::vector<FakeStep> steps;  // after the last step the peer closes

  FakeScript& Send(std::string bytes) {
    steps.push_back({FakeStep::kBytes, std::move(bytes)});
    return *this;
  }
  FakeScript& Then(FakeStep::Kind kind) {
    steps.push_back({kind, {}});
    return *this;
  }
};

// What one connection saw.
struct FakeRecord {
  std::string host;
  int port = 0;
  std::string sent;
  std::vector<size_t> receiveAsks;  // the size of every receive asked for
};

class FakeConnector : public receiver::HttpConnector {
 public:
  explicit FakeConnector(std::vector<FakeScript> scripts = {}) : scripts_(scripts.begin(), scripts.end()) {}
  void Add(FakeScript script) { scripts_.push_back(std::move(script)); }

  receiver::ConnectResult Connect(const std::string& host, uint16_t port, int,
                                  std::unique_ptr<receiver::HttpConnection>& connection) override {
    auto record = std::make_shared<FakeRecord>();
    record->host = host;
    record->port = port;
    attempts_.push_back(record);
    if (scripts_.empty()) return receiver::ConnectResult::kConnectFailed;
    FakeScript script = std::move(scripts_.front());
    scripts_.pop_front();
    if (script.connect != receiver::ConnectResult::kConnected) return script.connect;
    connection = std::make_unique<Connection>(std::move(script), record);
    return receiver::ConnectResult::kConnected;
  }

  // Every connect attempt, in order, with what was sent on it.
  const std::vector<std::shared_ptr<FakeRecord>>& attempts() const { return attempts_; }
  size_t unusedScripts() const { return scripts_.size(); }

 private:
  class Connection : public receiver::HttpConnection {
   public:
    Connection(FakeScript script, std::shared_ptr<FakeRecord> record)
        : steps_(script.steps.begin(), script.steps.end()), record_(std::move(record)) {}
    bool Send(std::span<const uint8_t> bytes) override {
      record_->sent.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      return true;
    }
    long Receive(std::span<uint8_t> into, int) override {
      record_->receiveAsks.push_back(into.size());
      while (!steps_.empty() && steps_.front().kind == FakeStep::kBytes && steps_.front().bytes.empty()) {
        steps_.pop_front();
      }
      if (steps_.empty()) return receiver::kReceiveClosed;
      FakeStep& step = steps_.front();
      switch (step.kind) {
        case FakeStep::kClose:
          return receiver::kReceiveClosed;
        case FakeStep::kFail:
          steps_.pop_front();
          return receiver::kReceiveFailed;
        case FakeStep::kTimeOut:
          steps_.pop_front();
          return receiver::kReceiveTimedOut;
        case FakeStep::kBytes:
          break;
      }
      const size_t n = std::min(into.size(), step.bytes.size());
      std::copy_n(step.bytes.data(), n, into.data());
      step.bytes.erase(0, n);
      return static_cast<long>(n);
    }
    int SizeReceiveBuffer(int request) override { return request; }
    int ReceiveBufferSize() override { return 8192; }

   private:
    std::deque<FakeStep> steps_;
    std::shared_ptr<FakeRecord> record_;
  };

  std::deque<FakeScript> scripts_;
  std::vector<std::shared_ptr<FakeRecord>> attempts_;
};

// Installs a connector for the lifetime of the object.
class ScopedConnector {
 public:
  explicit ScopedConnector(receiver::HttpConnector* connector) { receiver::SetHttpConnectorForTest(connector); }
  ~ScopedConnector() { receiver::SetHttpConnectorForTest(nullptr); }
};

}  // namespace zorl::test
