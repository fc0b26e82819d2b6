/*
 * Checks the SDP parser and writer against a fixture offer and hand-written text. Parse fills a
 * SessionDescription with media sections, codecs, crypto lines and SSRC attributes, TracksOf
 * groups a section's SSRCs into tracks, and Write serialises the model back. Lines the parser does
 * not read are kept verbatim in other at session or media level, so Write can reproduce them.
 * Several tests parse, write, parse again and require the second write to equal the first.
 * Candidate lines have their own ParseCandidate and WriteCandidate pair, checked the same way.
 */
#include "rtc/pc/sdp/sdp.h"

#include <gtest/gtest.h>

#include <functional>

#include "pc/fixture.h"
#include "rtc/base/logging.h"

namespace rtc::sdp {
namespace {

using pc_test::ReadFixture;

TEST(SdpParse, RobotOfferModel) {
  SessionDescription d;
  std::string error;
  // The error string is filled on failure and streamed into the assertion message.
  ASSERT_TRUE(Parse(ReadFixture("robot_offer.sdp"), &d, &error)) << error;
  EXPECT_EQ(d.bundle, (std::vector<std::string>{"audio", "video", "data"}));
  EXPECT_EQ(d.session_id, "4611731400430051336");
  ASSERT_EQ(d.media.size(), 3u);

  const MediaSection& audio = d.media[0];
  EXPECT_EQ(audio.media, "audio");
  EXPECT_EQ(audio.mid, "audio");
  EXPECT_EQ(audio.port, 1);
  EXPECT_EQ(audio.protocol, "RTP/SAVPF");
  EXPECT_TRUE(audio.rtcp_mux);
  EXPECT_EQ(audio.direction, Direction::kSendRecv);
  EXPECT_EQ(audio.ice_ufrag, "RoBoTuFrAg012345");
  EXPECT_EQ(audio.ice_pwd, "RoHeMoYiOtSpP6027562366n");
  EXPECT_EQ(audio.ice_options, std::vector<std::string>{"google-ice"});
  ASSERT_EQ(audio.cryptos.size(), 2u);
  EXPECT_EQ(audio.cryptos[0].tag, 0);
  EXPECT_EQ(audio.cryptos[1].suite, "AES_CM_128_HMAC_SHA1_80");
  EXPECT_EQ(audio.cryptos[1].InlineKey(), "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0e");
  // FindCodec looks up by payload type and returns null when absent, so this ASSERT guards the
  // dereferences below.
  ASSERT_NE(audio.FindCodec(111), nullptr);
  EXPECT_EQ(audio.FindCodec(111)->fmtp, "minptime=10; useinbandfec=1");
  EXPECT_EQ(audio.FindCodec(111)->channels, 2);
  EXPECT_EQ(audio.extmaps.size(), 2u);
  // An attribute the parser does not model stays in the section's other, prefix and all.
  EXPECT_EQ(audio.other, std::vector<std::string>{"a=maxptime:60"});

  const MediaSection& video = d.media[1];
  const Codec* vp8 = video.FindCodecByName("vp8");
  ASSERT_NE(vp8, nullptr);
  EXPECT_EQ(vp8->payload_type, 100);
  EXPECT_EQ(vp8->rtcp_fb, (std::vector<std::string>{"ccm fir", "nack", "nack pli", "goog-remb"}));
  // The apt parameter that ties payload type 96 to 100 is kept as raw fmtp text.
  EXPECT_EQ(video.FindCodec(96)->fmtp, "apt=100");
  ASSERT_EQ(video.ssrc_groups.size(), 1u);
  EXPECT_EQ(video.ssrc_groups[0].semantics, "FID");

  const MediaSection& data = d.media[2];
  EXPECT_EQ(data.bandwidth_as, 30);
  EXPECT_EQ(data.FindCodec(101)->name, "google-data");
}

TEST(SdpParse, TracksFromSsrcLines) {
  SessionDescription d;
  ASSERT_TRUE(Parse(ReadFixture("robot_offer.sdp"), &d));
  std::vector<Track> video = TracksOf(d.media[1]);
  // The FID retransmission SSRC joins the main camera; the SSRC without cname is ignored; the
  // hand camera has no msid and is read from mslabel and label.
  ASSERT_EQ(video.size(), 3u);
  EXPECT_EQ(video[0].stream_label, "mardolex_video_stream");
  EXPECT_EQ(video[0].track_id, "mardolex_main_video_track");
  // ssrcs lists the primary SSRC before its FID partner.
  EXPECT_EQ(video[0].ssrcs, (std::vector<uint32_t>{2001, 2002}));
  EXPECT_EQ(video[1].stream_label, "mardolex_explore_video_stream");
  EXPECT_EQ(video[1].ssrc, 3001u);
  EXPECT_EQ(video[2].stream_label, "mardolex_hand_video_stream");
  EXPECT_EQ(video[2].track_id, "mardolex_hand_video_track");

  std::vector<Track> data = TracksOf(d.media[2]);
  ASSERT_EQ(data.size(), 1u);
  // The data section's one track takes the same string as both stream label and track id.
  EXPECT_EQ(data[0].stream_label, "data_channel_7_12_34");
  EXPECT_EQ(data[0].track_id, "data_channel_7_12_34");
}

TEST(SdpParse, FidSecondaryListedFirstStillJoinsPrimary) {
  MediaSection m;
  m.ssrc_groups.push_back({"FID", {10, 11}});
  // The FID group names 10 as primary and 11 as secondary; listing 11 first in ssrcs must not make
  // it a track of its own.
  SsrcInfo rtx{11, "c", "", "", "", ""};  // no labels at all
  SsrcInfo main{10, "c", "s", "t", "", ""};
  m.ssrcs = {rtx, main};
  std::vector<Track> t = TracksOf(m);
  ASSERT_EQ(t.size(), 1u);
  // The order follows the FID group, not the order of ssrcs.
  EXPECT_EQ(t[0].ssrcs, (std::vector<uint32_t>{10, 11}));
}

TEST(SdpParse, ToleratesWhatItDoesNotKnow) {
  // LF-only lines, blank lines, stray text and unknown attributes: kept or skipped, not fatal.
  const std::string text =
      "v=0\n\no=- 1 2 IN IP4 127.0.0.1\ns=-\nt=0 0\ngarbage without equals\n"
      "a=something-new:1\nm=audio 1 RTP/SAVPF 111\na=rtpmap:111 opus/48000/2\n"
      "a=rtpmap:bad line\na=ssrc:notanumber cname:x\na=x-future\nb=TIAS:1000\n";
  SessionDescription d;
  std::string error;
  ASSERT_TRUE(Parse(text, &d, &error)) << error;
  ASSERT_EQ(d.media.size(), 1u);
  // Only the a= line survives at session level; the line without '=' and the blank line leave no
  // trace.
  EXPECT_EQ(d.other, std::vector<std::string>{"a=something-new:1"});
  // The bad rtpmap line adds no codec, so only payload type 111 counts.
  EXPECT_EQ(d.media[0].codecs.size(), 1u);
  // The malformed rtpmap and SSRC lines, the unknown flag and the b=TIAS line, all after m=, are
  // kept for the media section in their order.
  EXPECT_EQ(d.media[0].other,
            (std::vector<std::string>{"a=rtpmap:bad line", "a=ssrc:notanumber cname:x", "a=x-future",
                                      "b=TIAS:1000"}));
}

TEST(SdpParse, Refusals) {
  // Each text has one defect; 70000 is above the largest port, 65535.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "empty"},
      {"o=- 1 2 IN IP4 1.1.1.1\r\nv=0\r\n", "v=0 not first"},
      {"v=1\r\n", "wrong version"},
      {"v=0\r\nm=audio\r\n", "m-line without port"},
      {"v=0\r\nm=audio x RTP/SAVPF 0\r\n", "m-line with bad port"},
      {"v=0\r\nm=audio 70000 RTP/SAVPF 0\r\n", "m-line port out of range"},
  };
  for (const auto& [text, why] : cases) {
    SessionDescription d;
    std::string error;
    EXPECT_FALSE(Parse(text, &d, &error)) << why;
    // A refusal must also say why.
    EXPECT_FALSE(error.empty()) << why;
  }
}

// Write is held to three rules: every line ends in CRLF, the text ends in CRLF, and no CRLF
// follows another, which would be an empty line.
TEST(SdpWrite, CrlfEverywhereNoEmptyLinesAndRoundTrip) {
  SessionDescription d;
  ASSERT_TRUE(Parse(ReadFixture("robot_offer.sdp"), &d));
  std::string text = Write(d);
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  EXPECT_EQ(text.find("\r\n\r\n"), std::string::npos);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ASSERT_EQ(text[i - 1], '\r') << "bare LF at " << i;
    }
  }
  // The fmtp value, spaces included, is written back as parsed.
  EXPECT_NE(text.find("a=fmtp:111 minptime=10; useinbandfec=1\r\n"), std::string::npos);
  EXPECT_NE(text.find("a=msid-semantic: WMS mardolex_audio_stream"), std::string::npos);

  SessionDescription again;
  ASSERT_TRUE(Parse(text, &again));
  // Writing the reparsed model must reproduce the text exactly, so Write is stable after one pass.
  EXPECT_EQ(Write(again), text);
  // Five SSRC entries survive, more than the three tracks, because ssrcs keeps every entry while
  // TracksOf groups some and drops others.
  EXPECT_EQ(again.media[1].ssrcs.size(), 5u);
}

// Each row parses unusual text, checks the model, then requires Write to be stable: write,
// reparse, and the second write equals the first.
TEST(SdpParse, OddInputsReadOnceAndWriteStably) {
  struct Case {
    std::string why;
    std::string text;
    std::function<void(const SessionDescription&)> check;
  };
  const std::string head = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=video 1 RTP/SAVPF 100\r\n";
  const std::vector<Case> cases = {
      {"an SSRC attribute we do not read makes no SSRC entry",
       head + "a=ssrc:7 x-unknown:1\r\na=ssrc:9 cname:c\r\na=ssrc:7 cname:d\r\n",
       [](const SessionDescription& d) {
         // SSRC 9 comes first: SSRC 7's unread attribute made no entry, and its entry came only
         // with its later cname line.
         ASSERT_EQ(d.media[0].ssrcs.size(), 2u);
         EXPECT_EQ(d.media[0].ssrcs[0].ssrc, 9u);
         EXPECT_EQ(d.media[0].other, std::vector<std::string>{"a=ssrc:7 x-unknown:1"});
       }},
      {"crypto session parameters after a key that also occurs earlier in the line",
       head + "a=crypto:11 AES_CM_128_HMAC_SHA1_80 1 UNENCRYPTED_SRTP\r\n",
       [](const SessionDescription& d) {
         ASSERT_EQ(d.media[0].cryptos.size(), 1u);
         // "1" also appears in the tag 11 and the suite name, yet the key field still splits at
         // its own position.
         EXPECT_EQ(d.media[0].cryptos[0].key_params, "1");
         EXPECT_EQ(d.media[0].cryptos[0].session_params, "UNENCRYPTED_SRTP");
       }},
      {"a lone CR ends a line too",
       head + "a=ssrc:5 msid:s t\ra=ssrc:5 cname:c\r\r\n",
       [](const SessionDescription& d) {
         // The lone CR ends the msid line, so both attributes land on the one SSRC 5 entry, and
         // the trailing CR CR LF is taken without failing the parse.
         ASSERT_EQ(d.media[0].ssrcs.size(), 1u);
         EXPECT_EQ(d.media[0].ssrcs[0].msid_track, "t");
         EXPECT_EQ(d.media[0].ssrcs[0].cname, "c");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    SessionDescription d;
    // Inside SCOPED_TRACE a failure names the row.
    ASSERT_TRUE(Parse(c.text, &d));
    c.check(d);
    std::string once = Write(d);
    SessionDescription again;
    ASSERT_TRUE(Parse(once, &again));
    EXPECT_EQ(Write(again), once);
  }
}

TEST(SdpParse, UnreadLinesAreLoggedWithoutTheirSecrets) {
  // The sink records every log line it receives so the test can inspect them.
  struct Sink : LogSink {
    void OnLogMessage(const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> lines;
  } sink;
  // Registered at verbose level so the parser's notes on unread lines reach it.
  LogMessage::AddLogToStream(&sink, LS_VERBOSE);
  SessionDescription d;
  bool ok = Parse("v=0\r\na=ice-pwd-old:SESSIONSECRET\r\nm=audio 1 RTP/SAVPF 111\r\n"
                  "a=crypto:x AES_CM_128_HMAC_SHA1_80 inline:MEDIASECRET\r\n",
                  &d);
  // Removed before any ASSERT can return, as the sink lives in this stack frame.
  LogMessage::RemoveLogToStream(&sink);
  ASSERT_TRUE(ok);
  // A crypto tag that is not a number leaves the line unread, kept raw in other.
  EXPECT_EQ(d.media[0].other, std::vector<std::string>{"a=crypto:x AES_CM_128_HMAC_SHA1_80 inline:MEDIASECRET"});
  // The two unread lines, the ice-pwd-old attribute and the crypto line, give two log lines, and
  // none may carry the secret values.
  EXPECT_EQ(sink.lines.size(), 2u);
  for (const std::string& l : sink.lines) {
    EXPECT_EQ(l.find("SECRET"), std::string::npos) << l;
  }
}

// rport is -1 where the candidate has no related port; the fields of rows with ok false go unused.
TEST(SdpCandidate, ParseTable) {
  struct Case {
    std::string text;
    bool ok;
    std::string type, transport, address;
    int component, port, rport;
  };
  // The second row has an a= prefix, a CRLF ending and upper-case UDP, yet reads as udp; each
  // failing row breaks one field: a missing or misspelt typ value, component 0, a priority beyond
  // 32 bits, port 65536, generation without a value, or no candidate: prefix.
  const std::vector<Case> cases = {
      {"candidate:1 1 udp 2122260223 192.168.1.5 54321 typ host generation 0", true, "host", "udp",
       "192.168.1.5", 1, 54321, -1},
      {"a=candidate:1 1 UDP 2122260223 10.0.0.1 1 typ host\r\n", true, "host", "udp", "10.0.0.1", 1, 1, -1},
      {"candidate:2 2 udp 1 203.0.113.9 4000 typ srflx raddr 10.0.0.1 rport 5000 generation 0", true,
       "srflx", "udp", "203.0.113.9", 2, 4000, 5000},
      {"candidate:3 1 tcp 1518280447 10.0.0.1 0 typ host tcptype active generation 0", true, "host",
       "tcp", "10.0.0.1", 1, 0, -1},
      {"candidate:4 1 udp 1 198.51.100.2 3478 typ relay raddr 0.0.0.0 rport 0 generation 0", true,
       "relay", "udp", "198.51.100.2", 1, 3478, 0},
      {"candidate:1 1 udp 1 1.2.3.4 5 typ", false, "", "", "", 0, 0, 0},
      {"candidate:1 1 udp 1 1.2.3.4 5 type host", false, "", "", "", 0, 0, 0},
      {"candidate:1 0 udp 1 1.2.3.4 5 typ host", false, "", "", "", 0, 0, 0},
      {"candidate:1 1 udp 99999999999 1.2.3.4 5 typ host", false, "", "", "", 0, 0, 0},
      {"candidate:1 1 udp 1 1.2.3.4 65536 typ host", false, "", "", "", 0, 0, 0},
      {"candidate:1 1 udp 1 1.2.3.4 5 typ host generation", false, "", "", "", 0, 0, 0},
      {"foundation 1 udp 1 1.2.3.4 5 typ host", false, "", "", "", 0, 0, 0},
  };
  for (const Case& c : cases) {
    Candidate cand;
    std::string error;
    ASSERT_EQ(ParseCandidate(c.text, &cand, &error), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(cand.type, c.type) << c.text;
    EXPECT_EQ(cand.transport, c.transport) << c.text;
    EXPECT_EQ(cand.address, c.address) << c.text;
    EXPECT_EQ(cand.component, c.component) << c.text;
    EXPECT_EQ(cand.port, c.port) << c.text;
    EXPECT_EQ(cand.related_port, c.rport) << c.text;
    // What we write reads back the same, and never carries the a= prefix.
    std::string written = WriteCandidate(cand);
    // rfind from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(written.rfind("candidate:", 0), 0u);
    Candidate back;
    ASSERT_TRUE(ParseCandidate(written, &back));
    // Passed through a parse and written again, the text must not change.
    EXPECT_EQ(WriteCandidate(back), written);
  }
}

}  // namespace
}  // namespace rtc::sdp
