/*
 * Tests the RTMP publishing client in several ways: address parsing, status handling, the command
 * exchange with a scripted ingest server, the FLV video and AAC payloads it writes, and a whole
 * publish against the loopback test server. MessagePipe joins two Publishers over a socket pair so
 * a test can read back exactly the messages SendFlvSample and SendAacSample wrote. ScriptedServer
 * does the server side of the handshake on its own thread and hands each client message to a
 * lambda that answers through the Answer, Str, Num, Null and Info helpers. The RtmpTestServer
 * fixture starts the test server before each test and stops it after; Finish reads its statistics.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "broadcast/rtmp_publisher.h"
#include "broadcast/rtmp_test_server.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "support/rtmp_peer.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Shared limit in milliseconds for socket timeouts and raw reads in the scripted and raw clients;
// tests that check for a quick stop compare against much shorter times.
constexpr unsigned kWaitMs = 5000;

const Bytes kSps = {0x67, 0x4D, 0x40, 0x1F, 0xAA};
const Bytes kPps = {0x68, 0xEE, 0x3C, 0x80};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x21};
const Bytes kInter = {0x41, 0x9A};

// Annex B: each unit after a four-byte start code.
Bytes AnnexB(std::initializer_list<Bytes> units) {
  // Example: AnnexB({kInter}) yields 0,0,0,1,0x41,0x9A, six bytes; with an empty list the result
  // is empty.
  Bytes b;
  for (const Bytes& u : units) {
    b.insert(b.end(), {0, 0, 0, 1});
    b.insert(b.end(), u.begin(), u.end());
  }
  return b;
}

EncodedSample Sample(const Bytes& data, int64_t time, int64_t decodeTime) {
  // Times are in units where 10000 make one millisecond, as the media tests show: a decodeTime of
  // 660000 comes out as an RTMP timestamp of 66.
  EncodedSample s;
  s.data = data;
  s.time = time;
  s.decodeTime = decodeTime;
  return s;
}

// One end of a loopback connection as a publisher, the other as a reader of whole messages.
struct MessagePipe {
  // Loopback socket pair; when it fails to open, both publishers stay unconnected and tests stop
  // on their `connected` check.
  SocketPair pair;
  Publisher writer, reader;
  MessagePipe() {
    if (!pair.ok()) return;
    // A timeout on the reading side makes Next fail when an expected message never comes, instead
    // of blocking the test.
    NetSetTimeouts(pair.server, 2000);
    AdoptConnection(writer, pair.client);
    AdoptConnection(reader, pair.server);
    // The two publishers have adopted the sockets, so the pair's own handles are cleared and only
    // the publishers refer to them.
    pair.client = pair.server = kNoSocket;
  }
  RtmpMessage Next() {
    RtmpMessage m;
    // A failed read marks the message with type 0xFF, so a type check fails instead of passing on
    // a default message.
    if (!RtmpReadMessage(reader, &m)) m.type = 0xFF;
    return m;
  }
};

// A scripted ingest server on its own thread: the handshake, then `script` with every message
// the client sends until it returns false or the connection ends.
class ScriptedServer {
 public:
  using Script = std::function<bool(Publisher&, const RtmpMessage&)>;
  // Binds to port 0 so the system picks a free port, which Url then reports; the lambda copies
  // `script`, so the caller's object need not outlive the constructor.
  explicit ScriptedServer(Script script) {
    NetListenLoopback(0, 1, &listener_, &port_);
    thread_ = std::thread([this, script] {
      NetSocket s = kNoSocket;
      if (!NetAccept(listener_, &stop_, &s)) return;
      NetSetTimeouts(s, kWaitMs);
      AdoptConnection(server_, s);
      // Reads C0 plus C1 (1537 bytes), then sends S0, an S1 of 'S' bytes and S2 as the echo of C1
      // without its first byte, then waits for C2. Any short read or failed send ends the thread,
      // and the client then fails its own handshake.
      const std::string c = ReceiveRawBytes(server_.socket, 1537, kWaitMs);
      if (c.size() != 1537 || !SendRawBytes(server_.socket, "\x03" + std::string(1536, 'S') + c.substr(1)) ||
          ReceiveRawBytes(server_.socket, 1536, kWaitMs).size() != 1536)
        return;
      // Each message the client sends goes to the script in order; the loop ends on a stop, a
      // failed read or a script that returns false.
      RtmpMessage m;
      while (!stop_ && RtmpReadMessage(server_, &m) && script(server_, m)) ++messages_;
    });
  }
  ~ScriptedServer() {
    // Sets the flag and stops the connection before joining, so a thread blocked in a read or
    // accept can return and join does not hang.
    stop_ = true;
    StopConnection(server_);
    thread_.join();
    NetClose(listener_);
  }
  std::wstring Url() const { return L"rtmp://127.0.0.1:" + std::to_wstring(port_) + L"/live"; }

 private:
  NetSocket listener_ = kNoSocket;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> messages_{0};
  Publisher server_;
  std::thread thread_;
};

// `txn` and `args` are optional and are written only when the message parses as a command with the
// wanted name; otherwise they keep their values.
bool IsCommand(const RtmpMessage& m, const char* wanted, double* txn = nullptr, std::vector<AmfValue>* args = nullptr) {
  std::string name;
  double id = 0;
  std::vector<AmfValue> a;
  if (!ParseCommand(m, &name, &id, &a) || name != wanted) return false;
  if (txn) *txn = id;
  if (args) *args = std::move(a);
  return true;
}

void Answer(Publisher& p, std::initializer_list<std::function<void(Bytes&)>> values, uint32_t streamId = 0) {
  // Each value lambda appends its AMF0 encoding in list order. The command then goes out on chunk
  // stream 3 with timestamp 0 on message stream `streamId` (0 means the connection itself).
  Bytes b;
  for (const auto& v : values) v(b);
  RtmpWriteMessage(p, 3, kRtmpAmf0Command, 0, streamId, b);
}
auto Str(const char* s) {
  return [s](Bytes& b) { AmfWriteString(b, s); };
}
auto Num(double n) {
  return [n](Bytes& b) { AmfWriteNumber(b, n); };
}
auto Null() {
  return [](Bytes& b) { AmfWriteNull(b); };
}
// A null code or description leaves that property out of the object, so tests can build status
// objects that carry only a level, or only a description.
auto Info(const char* level, const char* code, const char* description) {
  return [=](Bytes& b) {
    AmfWriteObjectStart(b);
    AmfWritePropertyName(b, "level");
    AmfWriteString(b, level);
    if (code) {
      AmfWritePropertyName(b, "code");
      AmfWriteString(b, code);
    }
    if (description) {
      AmfWritePropertyName(b, "description");
      AmfWriteString(b, description);
    }
    AmfWriteObjectEnd(b);
  };
}

// Answers connect and createStream (with `streamId`, or none when negative) the usual way.
bool Usual(Publisher& p, const RtmpMessage& m, double streamId) {
  // createStream with streamId 1.5 still sends 1.5, and a negative streamId sends a _result with
  // no id at all; the client must then fall back to its own stream id. The return is always true
  // so the server keeps reading.
  double txn = 0;
  if (IsCommand(m, "connect", &txn)) Answer(p, {Str("_result"), Num(txn), Null(), Info("status", "NetConnection.Connect.Success", nullptr)});
  if (IsCommand(m, "createStream", &txn)) {
    if (streamId >= 0) Answer(p, {Str("_result"), Num(txn), Null(), Num(streamId)});
    else Answer(p, {Str("_result"), Num(txn)});
  }
  return true;
}

// --- Addresses and statuses ---

TEST(RtmpUrlParse, AddressesParseOrGetTheirMessage) {
  // Each row is either a parse that succeeds with the expected parts or a failure with its exact
  // message.
  struct Case {
    const wchar_t* address;
    bool ok;
    bool tls;
    const wchar_t* host;
    int port;
    const char* app;
    const char* tcUrl;
    const wchar_t* error;
  };
  // Rules shown by the rows: surrounding whitespace and a trailing slash are dropped, and the
  // scheme is matched in any case and written lowercase in tcUrl while the host keeps its case.
  // The port defaults to 443 for rtmps and 1935 for rtmp, and a default port is left out of tcUrl.
  // IPv6 brackets are stripped from host but kept in tcUrl. Ports 0, 65536, empty and non-numeric
  // are rejected, and the app may contain slashes.
  const Case cases[] = {
      {L"  rtmps://a.rtmp.example/live2/ \t", true, true, L"a.rtmp.example", 443, "live2", "rtmps://a.rtmp.example/live2", nullptr},
      {L"rtmp://host.example:1940/app/sub", true, false, L"host.example", 1940, "app/sub", "rtmp://host.example:1940/app/sub", nullptr},
      {L"RTMP://Host/App", true, false, L"Host", 1935, "App", "rtmp://Host/App", nullptr},
      {L"rtmp://[::1]:1936/live", true, false, L"::1", 1936, "live", "rtmp://[::1]:1936/live", nullptr},
      {L"rtmp://[::1]/live", true, false, L"::1", 1935, "live", "rtmp://[::1]/live", nullptr},
      {L"http://host/live", false, false, nullptr, 0, nullptr, nullptr, L"The server address should start rtmp:// or rtmps://"},
      {L"host/live", false, false, nullptr, 0, nullptr, nullptr, L"The server address should start rtmp:// or rtmps://"},
      {L"rtmp://host", false, false, nullptr, 0, nullptr, nullptr, L"The server address needs its app name at the end (like /live2)"},
      {L"rtmp://host///", false, false, nullptr, 0, nullptr, nullptr, L"The server address needs its app name at the end (like /live2)"},
      {L"rtmp:///live", false, false, nullptr, 0, nullptr, nullptr, L"The server address isn't complete"},
      {L"rtmp://host:0/live", false, false, nullptr, 0, nullptr, nullptr, L"The server address isn't complete"},
      {L"rtmp://host:65536/live", false, false, nullptr, 0, nullptr, nullptr, L"The server address isn't complete"},
      {L"rtmp://host:/live", false, false, nullptr, 0, nullptr, nullptr, L"The server address isn't complete"},
      {L"rtmp://host:12x/live", false, false, nullptr, 0, nullptr, nullptr, L"The server address isn't complete"},
      {L"rtmp://[::1/live", false, false, nullptr, 0, nullptr, nullptr, L"The server address isn't complete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.address));
    RtmpUrl url;
    std::wstring error;
    ASSERT_EQ(ParseRtmpUrl(c.address, &url, &error), c.ok) << WideToUtf8(error);
    if (!c.ok) {
      EXPECT_EQ(error, c.error);
      continue;
    }
    EXPECT_EQ(url.tls, c.tls);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.app, c.app);
    EXPECT_EQ(url.tcUrl, c.tcUrl);
  }
}

TEST(RtmpStatus, EveryErrorStatusStopsRetries) {
  struct Case {
    const char* code;
    const char* description;
    bool refused;
    const wchar_t* message;
  };
  const wchar_t* key = L"The service refused the stream key: check it on its live dashboard";
  // Every row sets `refused`. Known key codes, or descriptions such as "invalid stream key", give
  // the dashboard message; otherwise the description is preferred over the code, and with neither
  // the text is "no". The last row checks that a UTF-8 description becomes the matching wide text.
  const Case cases[] = {
      {"NetStream.Publish.BadName", nullptr, true, key},
      {"NetStream.Publish.BadAuth", "whatever", true, key},
      {"NetConnection.Connect.Rejected", nullptr, true, key},
      {nullptr, "invalid stream key", true, key},
      {nullptr, "authorization failed", true, key},
      {"NetStream.Publish.Failed", "Server busy", true, L"The server said: Server busy"},
      {"NetStream.Publish.Failed", nullptr, true, L"The server said: NetStream.Publish.Failed"},
      {nullptr, nullptr, true, L"The server said: no"},
      {nullptr, "Caf\xC3\xA9 is closed", true, L"The server said: Caf\u00E9 is closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code ? c.code : c.description ? c.description : "empty");
    Bytes b;
    // Builds an error-level status object and parses it back, so HandleStatusError gets the same
    // AmfValue a real server reply would produce.
    Info("error", c.code, c.description)(b);
    AmfValue info;
    const uint8_t* cursor = b.data();
    ASSERT_TRUE(ReadAmfValue(&cursor, b.data() + b.size(), &info, 0));
    Publisher p;
    std::wstring error;
    HandleStatusError(p, info, &error);
    EXPECT_EQ(p.refused, c.refused);
    EXPECT_EQ(error, c.message);
  }
}

// --- The conversation against scripted servers ---

TEST(RtmpPublishClient, PublishesOnTheCreatedStreamOrKeepsItsOwn) {
  // 7.0 is whole and is used as is; -1 gives no id and 1.5 is not whole, so for both the publisher
  // keeps stream 1.
  for (double given : {7.0, -1.0, 1.5}) {
    SCOPED_TRACE(given);
    std::atomic<uint32_t> publishedOn{0};
    std::string key;
    ScriptedServer server([&](Publisher& p, const RtmpMessage& m) {
      Usual(p, m, given);
      std::vector<AmfValue> args;
      if (IsCommand(m, "publish", nullptr, &args)) {
        // Records the message stream the publish command came on, to check that the client sent it
        // on the stream it settled on.
        publishedOn = m.streamId;
        if (args.size() >= 2) key = args[1].string;
        // onStatus goes back on the publish's own message stream, where the client waits for
        // NetStream.Publish.Start.
        Answer(p, {Str("onStatus"), Num(0), Null(), Info("status", "NetStream.Publish.Start", nullptr)}, m.streamId);
      }
      return true;
    });
    RtmpUrl url;
    ASSERT_TRUE(ParseRtmpUrl(server.Url(), &url, nullptr));
    Publisher p;
    std::wstring error;
    ASSERT_TRUE(RtmpPublish(p, url, "the key", &error)) << WideToUtf8(error);
    const uint32_t expected = given == 7.0 ? 7 : 1;  // no id, or no whole number: the owner's 1
    EXPECT_EQ(p.streamId, expected);
    EXPECT_EQ(publishedOn.load(), expected);
    // After a successful publish the outgoing chunk size has been raised to kPublishChunkSize.
    EXPECT_EQ(p.outChunkSize, kPublishChunkSize);
    RtmpUnpublish(p);
    // Read only after RtmpUnpublish, by which point the server thread has already stored the key
    // from the publish arguments.
    EXPECT_EQ(key, "the key");
  }
}

TEST(RtmpPublishClient, ErrorStatusesBecomeMessages) {
  struct Case {
    const char* what;
    bool usual;  // connect and createStream answered the usual way first
    std::function<void(Publisher&, const RtmpMessage&)> reply;
    bool refused;
    const wchar_t* error;
  };
  const Case cases[] = {
      {"key refused on publish", true,
       [](Publisher& p, const RtmpMessage& m) {
         // The status comes on stream 1, the id Usual gave in its createStream answer.
         if (IsCommand(m, "publish"))
           Answer(p, {Str("onStatus"), Num(0), Null(), Info("error", "NetStream.Publish.BadName", "Bad name")}, 1);
       },
       true, L"The service refused the stream key: check it on its live dashboard"},
      {"connect refused with a reason", false,
       [](Publisher& p, const RtmpMessage& m) {
         // connect gets an _error reply carrying its own transaction id, so no createStream or
         // publish follows.
         double txn = 0;
         if (IsCommand(m, "connect", &txn))
           Answer(p, {Str("_error"), Num(txn), Null(), Info("error", "NetConnection.Connect.Failed", "No such app")});
       },
       true, L"The server said: No such app"},
      {"a full server on publish", true,
       [](Publisher& p, const RtmpMessage& m) {
         if (IsCommand(m, "publish"))
           Answer(p, {Str("onStatus"), Num(0), Null(), Info("error", "NetStream.Publish.Failed", "Stream limit reached")}, 1);
       },
       true, L"The server said: Stream limit reached"},
      {"pings and no answer", false,
       [](Publisher& p, const RtmpMessage& m) {
         // Sends exactly kMaxMessagesWithoutAnswer user-control messages with event type 6 (ping
         // request) and nothing else. The client must answer each one yet count none of them as an
         // answer to connect, then give up without marking the key refused.
         if (!IsCommand(m, "connect")) return;
         for (int i = 0; i < kMaxMessagesWithoutAnswer; ++i)
           RtmpWriteMessage(p, 2, kRtmpUserControl, 0, 0, Bytes{0, 6, 0, 0, 0, static_cast<uint8_t>(i)});
       },
       false, L"The server didn't answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int> pongs{0};
    ScriptedServer server([&](Publisher& p, const RtmpMessage& m) {
      // Counts pings the client answered: six-byte user-control payloads whose event type is 7
      // (ping response).
      if (m.type == kRtmpUserControl && m.payload.size() == 6 && m.payload[1] == 7) ++pongs;
      if (c.usual) Usual(p, m, 1);
      c.reply(p, m);
      return true;
    });
    RtmpUrl url;
    ASSERT_TRUE(ParseRtmpUrl(server.Url(), &url, nullptr));
    Publisher p;
    std::wstring error;
    EXPECT_FALSE(RtmpPublish(p, url, "k", &error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(p.refused, c.refused);
    if (std::string(c.what) == "pings and no answer") {
      // Every ping was answered while waiting.
      for (int i = 0; i < 100 && pongs < kMaxMessagesWithoutAnswer; ++i) SleepMs(10);
      EXPECT_EQ(pongs.load(), kMaxMessagesWithoutAnswer);
    }
  }
}

TEST(RtmpPublishClient, SilentOrFakeServersFailAndStopIsQuick) {
  // Not an RTMP server: it closes after reading the first bytes.
  NetSocket listener = kNoSocket;
  int port = 0;
  ASSERT_TRUE(NetListenLoopback(0, 1, &listener, &port));
  // Accepts one connection, reads at most 10 bytes of the handshake and closes, so the client sees
  // the socket end where it expects S0 and S1.
  std::thread closer([&] {
    NetSocket s = kNoSocket;
    if (NetAccept(listener, nullptr, &s)) {
      ReceiveRawBytes(s, 10, 1000);
      NetClose(s);
    }
  });
  RtmpUrl url;
  ASSERT_TRUE(ParseRtmpUrl(L"rtmp://127.0.0.1:" + std::to_wstring(port) + L"/live", &url, nullptr));
  Publisher p;
  std::wstring error;
  EXPECT_FALSE(RtmpPublish(p, url, "k", &error));
  EXPECT_EQ(error, L"The server didn't answer as an RTMP server");
  closer.join();
  NetClose(listener);

  // A server that never answers connect: a stop from another thread ends the wait at once.
  ScriptedServer silent([](Publisher&, const RtmpMessage&) { return true; });
  ASSERT_TRUE(ParseRtmpUrl(silent.Url(), &url, nullptr));
  Publisher q;
  // The stop comes from another thread while RtmpPublish waits for the connect reply. The bound of
  // 1500 ms is far below kWaitMs, so passing shows the stop ended the wait rather than a timeout.
  std::thread stopper([&] {
    SleepMs(400);
    StopConnection(q);
  });
  const uint64_t start = MonotonicMs();
  EXPECT_FALSE(RtmpPublish(q, url, "k", &error));
  EXPECT_EQ(error, L"No answer from the server");
  EXPECT_LT(MonotonicMs() - start, 1500u);
  stopper.join();
}

// --- Media payloads ---

TEST(RtmpMedia, VideoTagsCarryParameterSetsOnceAndFramesAsNalus) {
  MessagePipe pipe;
  ASSERT_TRUE(pipe.writer.connected);
  // VideoTagState carries the last parameter sets sent across calls, so a header goes out only
  // before the first keyframe and whenever the sets change.
  VideoTagState state;
  const Bytes lonely = AnnexB({kInter});
  // An inter frame before any parameter sets writes nothing yet still returns true, so the first
  // message read is the header.
  ASSERT_TRUE(SendFlvSample(pipe.writer, state, Sample(lonely, 0, 0)));  // before any header: dropped
  const Bytes key = AnnexB({{0x09, 0xF0}, kSps, kPps, kIdr});
  // Composition time is presentation minus decode: 100 - 66 = 34 ms. The RTMP timestamp of both
  // the header and the frame is the decode time, 66 ms.
  ASSERT_TRUE(SendFlvSample(pipe.writer, state, Sample(key, 1000000, 660000)));  // 100 ms, decoded at 66
  const Bytes inter = AnnexB({kInter});
  // Time 1330000 at 10000 per millisecond gives the timestamp 133 checked below.
  ASSERT_TRUE(SendFlvSample(pipe.writer, state, Sample(inter, 1330000, 1330000)));
  ASSERT_TRUE(SendFlvSample(pipe.writer, state, Sample(key, 2000000, 2000000)));  // same sets: no header

  // The header is the only message before the keyframe; the lonely inter frame produced none.
  RtmpMessage m = pipe.Next();
  ASSERT_EQ(m.type, kRtmpVideo);
  const Bytes header = {0x17, 0, 0, 0, 0, 1, 0x4D, 0x40, 0x1F, 0xFF, 0xE1, 0, 5, 0x67, 0x4D, 0x40, 0x1F, 0xAA, 1, 0, 4, 0x68, 0xEE, 0x3C, 0x80};
  EXPECT_EQ(m.payload, header);
  EXPECT_EQ(m.timestamp, 66u);
  m = pipe.Next();
  // The frame body is the tag bytes, a 3-byte composition time, then each kept NAL unit after a
  // 4-byte big-endian length: 5 for kIdr.
  Bytes frame = {0x17, 1, 0, 0, 34, 0, 0, 0, 5};  // composition time 34 ms
  frame.insert(frame.end(), kIdr.begin(), kIdr.end());
  EXPECT_EQ(m.payload, frame);  // the delimiter and the parameter sets are not in the frame
  EXPECT_EQ(m.timestamp, 66u);
  m = pipe.Next();
  EXPECT_EQ(m.payload, (Bytes{0x27, 1, 0, 0, 0, 0, 0, 0, 2, 0x41, 0x9A}));
  EXPECT_EQ(m.timestamp, 133u);
  m = pipe.Next();
  EXPECT_EQ(m.payload[0], 0x17);  // straight to the frame
  EXPECT_EQ(m.payload[1], 1);
  EXPECT_EQ(m.streamId, 1u);

  // Only the PPS changes here, yet that is enough to send a header, shown by packet type 0 in
  // payload[1], before the frame.
  const Bytes newPps = {0x68, 0xEF};  // new parameter sets: a new header first
  ASSERT_TRUE(SendFlvSample(pipe.writer, state, Sample(AnnexB({kSps, newPps, kIdr}), 3000000, 3000000)));
  m = pipe.Next();
  EXPECT_EQ(m.payload[1], 0);
  EXPECT_EQ(Bytes(m.payload.end() - 2, m.payload.end()), newPps);
}

TEST(RtmpMedia, AnnexBSplitsAtEveryStartCode) {
  // Mixes 3- and 4-byte start codes; the zero just before "0 0 0 1" belongs to the start code and
  // not to the unit before it.
  const Bytes data = {0, 0, 1, 0x67, 1, 0, 0, 0, 0, 1, 0x68, 2, 0, 0, 0, 1, 0x65, 0, 0, 1, 0x41, 3, 0};
  const auto units = SplitAnnexB(data);
  ASSERT_EQ(units.size(), 4u);
  EXPECT_EQ(Bytes(units[0].begin(), units[0].end()), (Bytes{0x67, 1}));  // zeros before a start code go
  EXPECT_EQ(Bytes(units[1].begin(), units[1].end()), (Bytes{0x68, 2}));
  EXPECT_EQ(Bytes(units[2].begin(), units[2].end()), (Bytes{0x65}));
  EXPECT_EQ(Bytes(units[3].begin(), units[3].end()), (Bytes{0x41, 3, 0}));  // the last runs to the end
  // Data with no start code gives no units at all, rather than one unit holding the whole buffer.
  EXPECT_TRUE(SplitAnnexB(Bytes{0x65, 1, 2}).empty());                    // no start code, no unit
}

TEST(RtmpMedia, AacConfigsMatchLcStereoAndHeadersGoOut) {
  constexpr int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000};
  for (const AacRateConfig& r : AacRateConfigs()) {
    // Finds the sampling-rate index by its position in kRates; every rate in AacRateConfigs must
    // appear there or the search runs past the array. For 48000 the index is 3: 2<<11 | 3<<7 |
    // 2<<3 = 0x1190, the bytes 0x11 0x90 seen in the header below.
    int index = 0;
    while (kRates[index] != r.sampleRate) ++index;
    const int lcStereo = 2 << 11 | index << 7 | 2 << 3;  // object type 2, the rate index, 2 channels
    EXPECT_EQ(r.config[0] << 8 | r.config[1], lcStereo) << r.sampleRate;
  }
  MessagePipe pipe;
  ASSERT_TRUE(pipe.writer.connected);
  ASSERT_TRUE(SendAacSequenceHeader(pipe.writer, 48000));
  // 22050 has no entry among the configs, so no header is sent, and the next message read is the
  // raw frame.
  EXPECT_FALSE(SendAacSequenceHeader(pipe.writer, 22050));
  const Bytes raw = {0x21, 0x10};
  // A buffer that SendAacSample fills on each call.
  Bytes body;
  // An empty sample returns true and sends nothing.
  ASSERT_TRUE(SendAacSample(pipe.writer, body, Sample(Bytes{}, 0, 0)));  // empty: skipped
  // 2133333 at 10000 per millisecond rounds down to timestamp 213.
  ASSERT_TRUE(SendAacSample(pipe.writer, body, Sample(raw, 2133333, 2133333)));
  RtmpMessage m = pipe.Next();
  EXPECT_EQ(m.payload, (Bytes{0xAF, 0, 0x11, 0x90}));
  EXPECT_EQ(m.timestamp, 0u);
  m = pipe.Next();
  EXPECT_EQ(m.payload, (Bytes{0xAF, 1, 0x21, 0x10}));
  EXPECT_EQ(m.timestamp, 213u);
  EXPECT_EQ(m.type, kRtmpAudio);
}

// --- The loopback test server ---

class RtmpTestServer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(StartTestRtmpServer(&port_)); }
  void TearDown() override { StopTestRtmpServer(); }
  std::wstring Url() const { return L"rtmp://127.0.0.1:" + std::to_wstring(port_) + L"/live/sub"; }
  bool Publish(Publisher& p) {
    RtmpUrl url;
    std::wstring error;
    const bool ok = ParseRtmpUrl(Url(), &url, &error) && RtmpPublish(p, url, "key1", &error);
    if (!ok) ADD_FAILURE() << WideToUtf8(error);
    return ok;
  }
  // Stops the server once it has handled what was sent.
  TestRtmpServerStats Finish(Publisher& p) {
    // Unpublishes, waits up to two seconds for the server to finish with the connection, then
    // stops it so the copied statistics cover everything sent.
    RtmpUnpublish(p);
    for (int i = 0; i < 200 && !TestRtmpServerFinished(); ++i) SleepMs(10);
    StopTestRtmpServer();
    return TestRtmpServerStatsCopy();
  }
  int port_ = 0;
};

TEST_F(RtmpTestServer, SeesAWellFormedPublishAndThePong) {
  Publisher p;
  ASSERT_TRUE(Publish(p));
  // Metadata and the AAC header go out before any media so the server sees both headers before the
  // first frame.
  ASSERT_TRUE(SendStreamMetadata(p, 1280, 720, 3500, 48000));
  ASSERT_TRUE(SendAacSequenceHeader(p, 48000));
  VideoTagState video;
  Bytes audio;
  const Bytes key = AnnexB({kSps, kPps, kIdr}), inter = AnnexB({kInter}), aac = {0x21, 0x10, 0x04};
  // 90 samples at 333333 units (about 33 ms) apart. Keyframes at i = 0 and 60 give two keyframes,
  // and the last decode time 89 * 333333 = 29666637 gives timestamp 2966.
  for (int i = 0; i < 90; ++i) {
    const int64_t t = i * 333333;
    ASSERT_TRUE(SendFlvSample(p, video, Sample(i % 60 == 0 ? key : inter, t, t)));
    ASSERT_TRUE(SendAacSample(p, audio, Sample(aac, t, t)));
  }
  std::wstring error;
  // PollServerMessages reads what the server has sent, so the client can answer its ping; the loop
  // stops once the server has recorded the pong, or after about one second.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(PollServerMessages(p, &error)) << WideToUtf8(error);
    if (TestRtmpServerStatsCopy().pongSeen) break;
    SleepMs(10);
  }
  const TestRtmpServerStats s = Finish(p);
  EXPECT_TRUE(s.published);
  // The app is the whole path after the host, slashes included.
  EXPECT_EQ(s.app, "live/sub");
  EXPECT_EQ(s.streamName, "key1");
  EXPECT_TRUE(s.metadataSeen);
  EXPECT_EQ(s.width, 1280);
  EXPECT_EQ(s.height, 720);
  EXPECT_TRUE(s.avcHeaderSeen);
  EXPECT_TRUE(s.aacHeaderSeen);
  EXPECT_EQ(s.videoFrames, 90);
  EXPECT_EQ(s.keyframes, 2);
  EXPECT_EQ(s.audioFrames, 90);
  EXPECT_EQ(s.errors, 0);
  EXPECT_EQ(s.lastVideoTime, 2966u);
  EXPECT_TRUE(s.videoTimesRise);
  EXPECT_TRUE(s.audioTimesRise);
  EXPECT_TRUE(s.pongSeen);
}

TEST_F(RtmpTestServer, CountsMalformedAndOutOfOrderMedia) {
  Publisher p;
  std::atomic<uint64_t> sent{0};
  // Set before Publish so the count includes the handshake and commands, which the server's byte
  // count must match below.
  p.bytesSent = &sent;
  ASSERT_TRUE(Publish(p));
  // Raw writes on message stream 1 skip the client's own payload building, so malformed and
  // out-of-order tags reach the server.
  const auto audio = [&](uint32_t t, Bytes body) { return RtmpWriteMessage(p, 4, kRtmpAudio, t, 1, body); };
  const auto video = [&](uint32_t t, Bytes body) { return RtmpWriteMessage(p, 6, kRtmpVideo, t, 1, body); };
  ASSERT_TRUE(audio(0, {0xAF, 1, 1}));        // raw AAC before its header: one error each
  ASSERT_TRUE(audio(20, {0xAF, 1, 1}));
  ASSERT_TRUE(audio(30, {0x2F, 1, 1}));       // not AAC
  ASSERT_TRUE(audio(0, {0xAF, 0, 0x11, 0x90}));
  ASSERT_TRUE(audio(10, {0xAF, 1, 1}));       // below the previous frame's 20
  ASSERT_TRUE(video(0, {0x17, 1, 0, 0, 0, 0, 0, 0, 1, 0x65}));  // frame before the AVC header
  ASSERT_TRUE(video(0, {0x17, 0, 0, 0, 0, 1, 0x4D, 0x40, 0x1F, 0xFF, 0xE1, 0}));  // a good header
  ASSERT_TRUE(video(40, {0x27, 1, 0, 0, 0, 0, 0, 0, 9, 0x41}));  // NAL length overruns the body
  ASSERT_TRUE(video(80, {0x27, 1, 0, 0, 0, 0, 0, 0, 1, 0x41, 0}));  // a stray byte after the last NAL
  ASSERT_TRUE(video(120, {0x27, 1, 0, 0, 0, 0, 0, 0, 1, 0x41}));    // a good frame
  // A byte-identical tag at the same time is counted in repeatedTags.
  ASSERT_TRUE(video(120, {0x27, 1, 0, 0, 0, 0, 0, 0, 1, 0x41}));  // the same tag again
  ASSERT_TRUE(video(120, {0x27, 1}));                               // too short
  const TestRtmpServerStats s = Finish(p);
  EXPECT_EQ(s.repeatedTags, 1);
  EXPECT_EQ(s.bytes, sent.load()) << "every byte sent, the handshake included, was received";
  // Once the publisher unpublishes, the server's read of the next chunk finds the connection
  // closed.
  EXPECT_EQ(TestRtmpServerEndReason(), L"The connection ended before the next chunk");
  // Seven errors in all from the malformed tags above; timestamps going backwards clear
  // audioTimesRise.
  EXPECT_EQ(s.errors, 2 + 1 + 1 + 2 + 1);
  EXPECT_EQ(s.audioFrames, 3);
  EXPECT_FALSE(s.audioTimesRise);
  EXPECT_EQ(s.lastAudioTime, 10u);
  EXPECT_EQ(s.videoFrames, 5);
  EXPECT_EQ(s.keyframes, 1);
  EXPECT_TRUE(s.videoTimesRise);
  EXPECT_TRUE(s.avcHeaderSeen);
}

// Connects to the test server and shakes hands with raw bytes; the bytes then go out as given.
NetSocket RawClient(int port, const std::string& bytes) {
  NetSocket s = kNoSocket;
  if (NetConnect("127.0.0.1", port, kWaitMs, kWaitMs, nullptr, &s) != NetConnectResult::kConnected) return kNoSocket;
  // Raw handshake: C0 and C1, then reads S0, S1 and S2 (3073 bytes), then sends C2 with `bytes`
  // right behind it. The read result is not checked, so a failed handshake shows up only in later
  // checks.
  SendRawBytes(s, "\x03" + std::string(1536, 'c'));
  ReceiveRawBytes(s, 3073, kWaitMs);
  SendRawBytes(s, std::string(1536, 'c') + bytes);
  return s;
}

std::string Chunk0(int id, uint32_t length, uint8_t type, const std::string& payload) {
  // A type-0 chunk header: one basic-header byte with the chunk stream id (valid for ids 2 to 63),
  // a zero 3-byte timestamp, the 3-byte big-endian length, the type and a zero 4-byte message
  // stream id. Example: length 1000 gives 0x00 0x03 0xE8.
  std::string h(1, static_cast<char>(id));
  h += std::string(3, '\0');
  for (int s : {16, 8, 0}) h += static_cast<char>(length >> s);
  h += static_cast<char>(type);
  h += std::string(4, '\0');
  return h + payload;
}

TEST_F(RtmpTestServer, HostileCommandsAreSurvivedAndTruncationEndsTheConnection) {
  // connect whose argument is a depth bomb, then one with a 4G-element array, then a good one;
  // every payload fits one default-sized chunk.
  const std::string name("\x02\x00\x07" "connect", 10);
  // The bomb and the huge array are written byte by byte after the command name and transaction
  // number, so the server's AMF reader gets input that AmfWrite* would not produce.
  std::string bomb = name + std::string("\x00\x3F\xF0\x00\x00\x00\x00\x00\x00", 9);
  for (int i = 0; i < 20; ++i) bomb += std::string("\x0A\x00\x00\x00\x01", 5);
  std::string huge = name + std::string("\x00\x40\x00\x00\x00\x00\x00\x00\x00", 9) +
                     std::string("\x0A\xFF\xFF\xFF\xFF\x05", 6);
  std::vector<uint8_t> good;
  AmfWriteString(good, "connect");
  AmfWriteNumber(good, 3);
  AmfWriteObjectStart(good);
  AmfWritePropertyName(good, "app");
  AmfWriteString(good, "ok");
  AmfWriteObjectEnd(good);
  std::string bytes = Chunk0(3, bomb.size(), kRtmpAmf0Command, bomb) + Chunk0(3, huge.size(), kRtmpAmf0Command, huge) +
                      Chunk0(3, good.size(), kRtmpAmf0Command, std::string(good.begin(), good.end()));
  // Declares 1000 bytes on chunk stream 4 but sends 50, so the server is left inside a chunk when
  // the socket shuts down.
  bytes += Chunk0(4, 1000, kRtmpVideo, std::string(50, 'v'));  // then the connection ends mid-message
  const NetSocket s = RawClient(port_, bytes);
  ASSERT_NE(s, kNoSocket);
  // Three answers come back (after the Window Acknowledgement Size), whatever the arguments were.
  const std::string answers = ReceiveRawBytes(s, 1 << 16, 1000);
  int results = 0;
  for (size_t at = answers.find("_result"); at != std::string::npos; at = answers.find("_result", at + 1)) ++results;
  EXPECT_EQ(results, 3);
  NetShutdown(s);
  for (int i = 0; i < 200 && !TestRtmpServerFinished(); ++i) SleepMs(10);
  EXPECT_TRUE(TestRtmpServerFinished());
  EXPECT_EQ(TestRtmpServerEndReason(), L"The connection ended inside a chunk of chunk stream 4");
  // Only the good connect set an app, and "ok" is what the statistics hold.
  EXPECT_EQ(TestRtmpServerStatsCopy().app, "ok");  // the last connect's app; the hostile ones gave none
  NetClose(s);
}

TEST(RtmpHandshakeTest, GivesMinusOneWithoutTcpAndOneWithAServer) {
  NetSocket listener = kNoSocket;
  int port = 0;
  ASSERT_TRUE(NetListenLoopback(0, 1, &listener, &port));
  // Closing the listener frees the port so nothing accepts there, which gives the -1 result for a
  // failed TCP connect.
  NetClose(listener);
  std::wstring message;
  EXPECT_EQ(TestRtmpHandshake(L"rtmp://127.0.0.1:" + std::to_wstring(port) + L"/live", &message), -1);
  EXPECT_EQ(message, L"Couldn't connect to 127.0.0.1:" + std::to_wstring(port));
  // An address that does not parse gives 0 with the parser's message, without trying to connect.
  EXPECT_EQ(TestRtmpHandshake(L"ftp://x/live", &message), 0);
  EXPECT_EQ(message, L"The server address should start rtmp:// or rtmps://");
  ASSERT_TRUE(StartTestRtmpServer(&port));
  EXPECT_EQ(TestRtmpHandshake(L"rtmp://127.0.0.1:" + std::to_wstring(port) + L"/live", &message), 1);
  EXPECT_EQ(message, L"TLS and RTMP handshake with 127.0.0.1");
  StopTestRtmpServer();
  // The check ends after the handshake with no publish, so the server records none.
  EXPECT_FALSE(TestRtmpServerStatsCopy().published);
}

}  // namespace
