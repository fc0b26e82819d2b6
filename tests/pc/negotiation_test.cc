/*
 * Tests the SDP negotiation layer against the robot's fixture offer: parsing, CreateAnswer, Write,
 * CreateReoffer, ReadTransport and the candidate filters. Most tests start from Base(), edit its
 * text with Replace to make a variant, parse it, and check either the resulting SessionDescription
 * fields or the written text. Local() fixes the SSRCs at 11, 22 and 33 so stream checks can
 * compare exact numbers, while credentials and keys come fresh from MakeLocalOptions. Before
 * substring searches, WithoutRandomValues strips lines that carry random values, so a chance match
 * inside them cannot fail a test.
 */
#include "rtc/pc/sdp/negotiation.h"

#include <gtest/gtest.h>

#include "pc/fixture.h"

namespace rtc::sdp {
namespace {

using pc_test::ReadFixture;
using pc_test::Replace;

// The inline key text as it appears in the fixture offer. Tests use it as a Replace target and
// check that the answer's key is a different string.
const char kRobotKey[] = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0e";
// The same label LinkPair passes as kLabel. The stream and track checks below expect it back in
// the data section's SSRC attributes.
const char kDataLabel[] = "data_channel_7_12_34";

// With with_camera false, o.video stays empty, and the tests expect the video section to be
// answered recvonly with no SSRC.
LocalOptions Local(bool with_camera = true) {
  LocalOptions o = MakeLocalOptions();
  o.audio = {{"mardolex_audio_stream", "mardolex_audio_track", 11}};
  if (with_camera) o.video = {{"mardolex_video_stream", "mardolex_main_video_track", 22}};
  o.data = {{kDataLabel, kDataLabel, 33}};
  return o;
}

// Read on each call, so every case starts from the unedited fixture.
std::string Base() { return ReadFixture("robot_offer.sdp"); }

// The answer's text less the lines whose values are random (credentials, keys, SSRCs, the session
// id): a random key holds "VP9" or "rtx" now and then, which says nothing about the codecs.
std::string WithoutRandomValues(const std::string& text) {
  // "a=msid" also matches "a=msid-semantic" lines, since only the line start is compared.
  static const char* const kRandom[] = {"o=", "a=ice-ufrag:", "a=ice-pwd:", "a=crypto:", "a=ssrc:", "a=msid"};
  std::string kept;
  size_t at = 0;
  while (at < text.size()) {
    // Each line keeps its CRLF. For "a\r\nb", the first pass takes "a\r\n" (end = 1 + 2 = 3), and
    // a final line without CRLF runs to text.size().
    size_t end = text.find("\r\n", at);
    end = end == std::string::npos ? text.size() : end + 2;
    const std::string line = text.substr(at, end - at);
    bool random = false;
    // rfind with position 0 only tests whether the line starts with the prefix; it never scans
    // further into the line.
    for (const char* prefix : kRandom) random = random || line.rfind(prefix, 0) == 0;
    // Kept lines carry their own CRLF, so the result stays line-shaped text.
    if (!random) kept += line;
    at = end;
  }
  return kept;
}

// The vectors are indexed by offer section. They may be empty for refused offers, because the loop
// leaves before reading them. Port 1 means accepted and port 0 rejected.
struct AnswerCase {
  std::string name;
  std::string offer;
  bool accepted;
  std::vector<int> ports;         // per section
  std::vector<std::string> pts;   // the one payload type of each accepted section
  std::vector<int> crypto_tags;   // per section, -1 when none
  std::vector<std::string> bundle;
};

TEST(Answer, PropertiesForFixtureOffers) {
  // The audio section's _80 crypto line, followed by the start of the rtpmap:111 line. Replacing
  // this with just "a=rtpmap:111" deletes that crypto line, and the case expects the answer to
  // fail.
  const std::string audio_80 = "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + std::string(kRobotKey) +
                               "\r\na=rtpmap:111";
  // In the H264 case, a rejected section gets port 0, an empty payload type, crypto tag -1, and is
  // left out of the BUNDLE group.
  const std::vector<AnswerCase> cases = {
      {"bundle, three robot cameras, FID, google-ice, two audio tags", Base(), true, {1, 1, 1},
       {"111", "100", "101"}, {1, 1, 1}, {"audio", "video", "data"}},
      {"without BUNDLE", Replace(Base(), "a=group:BUNDLE audio video data\r\n", ""), true, {1, 1, 1},
       {"111", "100", "101"}, {1, 1, 1}, {}},
      {"TCP and component-2 candidates in the offer",
       Replace(Base(), "a=mid:video\r\n",
               "a=mid:video\r\na=candidate:1 1 tcp 1518280447 10.0.0.1 0 typ host tcptype active "
               "generation 0\r\na=candidate:2 2 udp 2122260223 10.0.0.1 5000 typ host generation 0\r\n"),
       true, {1, 1, 1}, {"111", "100", "101"}, {1, 1, 1}, {"audio", "video", "data"}},
      {"audio offers only the 32-bit tag", Replace(Base(), audio_80, "a=rtpmap:111"), false, {}, {}, {}, {}},
      {"fingerprint (DTLS) is refused",
       Replace(Base(), "a=mid:audio\r\n", "a=mid:audio\r\na=fingerprint:sha-256 AB:CD\r\n"), false, {},
       {}, {}, {}},
      {"session-level fingerprint is refused",
       Replace(Base(), "t=0 0\r\n", "t=0 0\r\na=fingerprint:sha-256 AB:CD\r\n"), false, {}, {}, {}, {}},
      {"VP9 on 101 beside the data channel",
       Replace(Replace(Base(), "m=video 1 RTP/SAVPF 100 116 117 96", "m=video 1 RTP/SAVPF 101 100 116 117 96"),
               "a=rtpmap:100 VP8/90000", "a=rtpmap:101 VP9/90000\r\na=rtpmap:100 VP8/90000"),
       true, {1, 1, 1}, {"111", "100", "101"}, {1, 1, 1}, {"audio", "video", "data"}},
      {"video without VP8 is rejected, the rest stays bundled",
       Replace(Base(), "a=rtpmap:100 VP8/90000", "a=rtpmap:100 H264/90000"), true, {1, 0, 1},
       {"111", "", "101"}, {1, -1, 1}, {"audio", "data"}},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    SessionDescription offer;
    ASSERT_TRUE(Parse(c.offer, &offer));
    LocalOptions local = Local();
    SessionDescription answer;
    std::string error;
    // Success and failure are both asserted against the case, and the error text is printed if
    // they disagree.
    ASSERT_EQ(CreateAnswer(offer, local, &answer, &error), c.accepted) << error;
    if (!c.accepted) {
      // A refused offer must come with a reason.
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(answer.bundle, c.bundle);
    // Every offered section gets a section in the answer, in the same order, rejected ones
    // included.
    ASSERT_EQ(answer.media.size(), offer.media.size());
    for (size_t i = 0; i < answer.media.size(); ++i) {
      const MediaSection& m = answer.media[i];
      SCOPED_TRACE(m.mid);
      EXPECT_EQ(m.mid, offer.media[i].mid);
      EXPECT_EQ(m.media, offer.media[i].media);
      EXPECT_EQ(m.port, c.ports[i]);
      // Rejected sections must carry no crypto lines; the per-section checks below do not apply to
      // them.
      if (m.rejected()) {
        EXPECT_TRUE(m.cryptos.empty());
        continue;
      }
      EXPECT_EQ(m.protocol, "RTP/SAVPF");
      EXPECT_EQ(m.connection, "IN IP4 0.0.0.0");
      EXPECT_TRUE(m.rtcp_mux);
      // Each accepted section answers with exactly one payload type.
      EXPECT_EQ(m.formats, std::vector<std::string>{c.pts[i]});
      EXPECT_EQ(m.ice_ufrag, local.ice_ufrag);
      EXPECT_EQ(m.ice_pwd, local.ice_pwd);
      EXPECT_TRUE(m.ice_options.empty());
      ASSERT_EQ(m.cryptos.size(), 1u);
      EXPECT_EQ(m.cryptos[0].tag, c.crypto_tags[i]);
      EXPECT_EQ(m.cryptos[0].suite, "AES_CM_128_HMAC_SHA1_80");
      // Same length as kRobotKey, and key_params holds nothing besides "inline:" plus this key.
      EXPECT_EQ(m.cryptos[0].InlineKey().size(), 40u);
      EXPECT_EQ(m.cryptos[0].key_params, "inline:" + m.cryptos[0].InlineKey());  // no lifetime, no MKI
      // The answer uses its own key rather than echoing the robot's.
      EXPECT_NE(m.cryptos[0].InlineKey(), kRobotKey);
    }
    const std::string text = Write(answer);
    // The written text must contain no blank line and must end with CRLF.
    EXPECT_EQ(text.find("\r\n\r\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    // The codec names searched for next must be gone from the answer; the stripped text keeps
    // random keys from matching them by chance.
    const std::string fixed = WithoutRandomValues(text);
    EXPECT_EQ(fixed.find("google-ice"), std::string::npos);
    EXPECT_EQ(fixed.find("rtx"), std::string::npos);
    EXPECT_EQ(fixed.find("ulpfec"), std::string::npos);
    EXPECT_EQ(fixed.find("red/"), std::string::npos);
    EXPECT_EQ(fixed.find("VP9"), std::string::npos);
  }
}

// Each string is a run of adjacent lines that must appear verbatim. The video run ends at
// "a=ssrc", so the three rtcp-fb lines must come last before the SSRC lines.
TEST(Answer, CodecLinesTheRobotReads) {
  SessionDescription offer, answer;
  ASSERT_TRUE(Parse(Base(), &offer));
  ASSERT_TRUE(CreateAnswer(offer, Local(), &answer, nullptr));
  std::string text = Write(answer);
  for (const char* line :
       {"a=rtpmap:111 opus/48000/2\r\na=fmtp:111 minptime=10; useinbandfec=1\r\n",
        "a=rtpmap:100 VP8/90000\r\na=rtcp-fb:100 ccm fir\r\na=rtcp-fb:100 nack\r\n"
        "a=rtcp-fb:100 nack pli\r\na=ssrc",
        "m=application 1 RTP/SAVPF 101\r\nc=IN IP4 0.0.0.0\r\nb=AS:30\r\n",
        "a=rtpmap:101 google-data/90000\r\n", "a=group:BUNDLE audio video data\r\n",
        "a=msid-semantic: WMS mardolex_audio_stream mardolex_video_stream\r\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

// Voice activity detection keeps the offer's comfort-noise codecs in the audio answer, with
// their numbers and rates, after Opus; without it, or when the offer has none, Opus stands alone.
// A re-offer keeps what was answered.
TEST(Answer, ComfortNoiseWithVoiceActivityDetection) {
  // formats is the expected audio payload list: Opus first, then the offer's CN numbers in offered
  // order.
  struct Case {
    const char* name;
    bool vad;
    bool offer_has_cn;
    std::vector<std::string> formats;
  } cases[] = {
      {"detection on, CN offered", true, true, {"111", "106", "105", "13"}},
      {"detection off", false, true, {"111"}},
      {"detection on, no CN offered", true, false, {"111"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = Base();
    // Deleting the three CN rtpmap lines leaves the offer with no comfort-noise codec for the
    // answer to keep.
    if (!c.offer_has_cn) {
      for (const char* cn : {"a=rtpmap:106 CN/32000\r\n", "a=rtpmap:105 CN/16000\r\n", "a=rtpmap:13 CN/8000\r\n"}) {
        text = Replace(text, cn, "");
      }
    }
    SessionDescription offer, answer, reoffer;
    ASSERT_TRUE(Parse(text, &offer));
    LocalOptions local = Local();
    local.comfort_noise = c.vad;
    ASSERT_TRUE(CreateAnswer(offer, local, &answer, nullptr));
    EXPECT_EQ(answer.media[0].formats, c.formats);
    const std::string written = Write(answer);
    // With CN kept, the rtpmap lines must follow the Opus fmtp in exactly this order. Otherwise no
    // " CN/" may appear anywhere in the written text.
    if (c.formats.size() > 1) {
      EXPECT_NE(written.find("a=rtpmap:111 opus/48000/2\r\na=fmtp:111 minptime=10; useinbandfec=1\r\n"
                             "a=rtpmap:106 CN/32000\r\na=rtpmap:105 CN/16000\r\na=rtpmap:13 CN/8000\r\n"),
                std::string::npos)
          << written;
    } else {
      EXPECT_EQ(written.find(" CN/"), std::string::npos);
    }
    // A re-offer built from the answer with the same options must keep the same audio formats.
    ASSERT_TRUE(CreateReoffer(answer, local, &reoffer, nullptr));
    EXPECT_EQ(reoffer.media[0].formats, c.formats);
  }
}

// Turning the camera off changes only the video section, which becomes recvonly with no SSRC.
// Audio and data stay sendrecv, and "sendonly" must never appear.
TEST(Answer, OurStreamsAndDirections) {
  SessionDescription offer;
  ASSERT_TRUE(Parse(Base(), &offer));
  for (bool camera : {true, false}) {
    SCOPED_TRACE(camera ? "with camera" : "without camera");
    SessionDescription answer;
    ASSERT_TRUE(CreateAnswer(offer, Local(camera), &answer, nullptr));
    EXPECT_EQ(answer.media[0].direction, Direction::kSendRecv);
    EXPECT_EQ(answer.media[1].direction, camera ? Direction::kSendRecv : Direction::kRecvOnly);
    EXPECT_EQ(answer.media[2].direction, Direction::kSendRecv);
    EXPECT_EQ(answer.media[1].ssrcs.size(), camera ? 1u : 0u);
    // at(0) throws rather than reading past the end if the data section has no SSRC.
    const SsrcInfo& data = answer.media[2].ssrcs.at(0);
    EXPECT_EQ(data.ssrc, 33u);
    EXPECT_EQ(data.StreamLabel(), kDataLabel);
    EXPECT_EQ(data.TrackId(), kDataLabel);
    std::string text = Write(answer);
    for (const char* key : {"cname:", "msid:data_channel_7_12_34 data_channel_7_12_34",
                            "mslabel:data_channel_7_12_34", "label:data_channel_7_12_34"}) {
      // Each attribute must sit on its own "a=ssrc:33 " line.
      EXPECT_NE(text.find(std::string("a=ssrc:33 ") + key), std::string::npos) << key;
    }
    EXPECT_EQ(text.find("sendonly"), std::string::npos);
  }
}

TEST(Answer, OurTrackGoesIntoTheFirstSectionOfItsKindOnly) {
  // The robot's offer with a second video section (its own SSRCs) right after the first.
  std::string text = Base();
  // The text from the first m=video up to m=application is the whole video section. Inserting its
  // copy before m=application makes it section 2 and moves data to section 3.
  const size_t from = text.find("m=video"), to = text.find("m=application");
  std::string second = text.substr(from, to - from);
  second = Replace(second, "a=mid:video", "a=mid:video2");
  for (const char* ssrc : {"2001", "2002", "3001", "4001", "5001"}) {
    // Repeats until no match is left, so it works whether Replace changes one occurrence or all of
    // them. For example, "a=ssrc:2001" becomes "a=ssrc:92001", which no longer matches and ends
    // the loop.
    while (second.find(std::string("a=ssrc:") + ssrc) != std::string::npos) {
      second = Replace(second, std::string("a=ssrc:") + ssrc, std::string("a=ssrc:9") + ssrc);
    }
  }
  // The FID group line lists SSRCs without the "a=ssrc:" prefix, so it needs its own rename.
  second = Replace(second, "FID 2001 2002", "FID 92001 92002");
  text.insert(to, second);
  // Adds the copied section to the BUNDLE group so all four sections are bundled.
  text = Replace(text, "BUNDLE audio video data", "BUNDLE audio video data video2");
  SessionDescription offer;
  ASSERT_TRUE(Parse(text, &offer));
  ASSERT_EQ(offer.media.size(), 4u);
  // Both the answer and a re-offer built from it must place the track the same way.
  for (bool reoffer : {false, true}) {
    SCOPED_TRACE(reoffer ? "re-offer" : "answer");
    SessionDescription answer;
    ASSERT_TRUE(CreateAnswer(offer, Local(), &answer, nullptr));
    if (reoffer) {
      SessionDescription again;
      ASSERT_TRUE(CreateReoffer(answer, Local(), &again, nullptr));
      answer = again;
    }
    ASSERT_EQ(answer.media.size(), 4u);
    EXPECT_EQ(answer.media[1].mid, "video");
    EXPECT_EQ(answer.media[1].direction, Direction::kSendRecv);
    ASSERT_EQ(answer.media[1].ssrcs.size(), 1u);
    // Our camera SSRC 22 goes only into the first video section. The second section stays open
    // (not rejected) but recvonly with no SSRC.
    EXPECT_EQ(answer.media[1].ssrcs[0].ssrc, 22u);
    EXPECT_EQ(answer.media[2].mid, "video2");
    EXPECT_FALSE(answer.media[2].rejected());
    EXPECT_EQ(answer.media[2].direction, Direction::kRecvOnly);
    EXPECT_TRUE(answer.media[2].ssrcs.empty());
  }
}

TEST(Reoffer, KeepsMidsCredentialsAndKeysAndNeverSaysSendonly) {
  SessionDescription offer, answer, reoffer;
  ASSERT_TRUE(Parse(Base(), &offer));
  LocalOptions local = Local(true);
  ASSERT_TRUE(CreateAnswer(offer, local, &answer, nullptr));
  // Clearing video before the re-offer checks that the video section drops to recvonly and loses
  // its SSRC.
  local.video.clear();  // the camera went away
  ASSERT_TRUE(CreateReoffer(answer, local, &reoffer, nullptr));
  EXPECT_EQ(reoffer.session_id, answer.session_id);
  // The expected session version after one re-offer is the string "3".
  EXPECT_EQ(reoffer.session_version, "3");
  ASSERT_EQ(reoffer.media.size(), answer.media.size());
  for (size_t i = 0; i < reoffer.media.size(); ++i) {
    EXPECT_EQ(reoffer.media[i].mid, answer.media[i].mid);
    EXPECT_EQ(reoffer.media[i].ice_ufrag, answer.media[i].ice_ufrag);
    EXPECT_EQ(reoffer.media[i].ice_pwd, answer.media[i].ice_pwd);
    // Keys are compared as key_params text, so a re-offer must not generate new ones.
    EXPECT_EQ(reoffer.media[i].cryptos[0].key_params, answer.media[i].cryptos[0].key_params);
    EXPECT_EQ(reoffer.media[i].formats, answer.media[i].formats);
  }
  EXPECT_EQ(reoffer.media[1].direction, Direction::kRecvOnly);
  EXPECT_TRUE(reoffer.media[1].ssrcs.empty());
  EXPECT_EQ(reoffer.bundle, answer.bundle);

  // A default description has no sections, and CreateReoffer must refuse it.
  SessionDescription none;
  std::string error;
  EXPECT_FALSE(CreateReoffer(none, local, &reoffer, &error));
}

TEST(TransportInfo, ReadsTheBundledKeyAndNoticesAChange) {
  SessionDescription offer;
  ASSERT_TRUE(Parse(Base(), &offer));
  TransportInfo first;
  std::string error;
  ASSERT_TRUE(ReadTransport(offer, &first, &error)) << error;
  // The transport comes from the first section, audio, whose credentials are read from the
  // fixture.
  EXPECT_EQ(first.mid, "audio");
  EXPECT_EQ(first.ice_ufrag, "RoBoTuFrAg012345");
  ASSERT_EQ(first.srtp_key.size(), 30u);
  EXPECT_EQ(first.srtp_key[0], 1);
  EXPECT_EQ(first.srtp_key[29], 30);
  EXPECT_EQ(first.data_bandwidth_kbps, 30);

  SessionDescription rekeyed;
  // Swapping the key text must change the key read, so a comparison of TransportInfo values
  // reveals a rekey.
  ASSERT_TRUE(Parse(Replace(Base(), kRobotKey, "ZWZnaGlqa2xtbm9wcXJzdHV2d3h5ent8fX5/gIGC"), &rekeyed));
  TransportInfo second;
  ASSERT_TRUE(ReadTransport(rekeyed, &second, nullptr));
  EXPECT_NE(second.srtp_key, first.srtp_key);

  // Each variant still parses; ReadTransport alone must refuse it: a key that is too short, a
  // missing ice-pwd, or a session-level fingerprint.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"key of the wrong length", Replace(Base(), kRobotKey, "AQIDBAUG")},
      {"no credentials", Replace(Base(), "a=ice-pwd:RoBoTpAsSwOrD0123456789x\r\n", "")},
      {"fingerprint", Replace(Base(), "t=0 0\r\n", "t=0 0\r\na=fingerprint:sha-1 00\r\n")},
  };
  for (const auto& [why, text] : bad) {
    SessionDescription d;
    ASSERT_TRUE(Parse(text, &d));
    TransportInfo r;
    EXPECT_FALSE(ReadTransport(d, &r, &error)) << why;
  }
}

TEST(Candidates, WhichRemoteOnesApplyAndWhichLocalOnesLeave) {
  SessionDescription offer;
  ASSERT_TRUE(Parse(Base(), &offer));
  struct Case {
    const char* mid;
    int index;
    const char* line;
    bool apply;
  };
  // Only the transport section (mid "audio", index 0) takes candidates. An empty mid falls back to
  // the index. Component 2 and TCP candidates are refused, while a relay candidate is accepted.
  const std::vector<Case> remote = {
      {"audio", 0, "candidate:1 1 udp 2122260223 10.0.0.2 5000 typ host generation 0", true},
      {"", 0, "candidate:1 1 udp 2122260223 10.0.0.2 5000 typ host generation 0", true},
      {"video", 1, "candidate:1 1 udp 2122260223 10.0.0.2 5000 typ host generation 0", false},
      {"", 2, "candidate:1 1 udp 2122260223 10.0.0.2 5000 typ host generation 0", false},
      {"audio", 0, "candidate:1 2 udp 2122260222 10.0.0.2 5001 typ host generation 0", false},
      {"audio", 0, "candidate:3 1 tcp 1518280447 10.0.0.2 0 typ host tcptype active generation 0", false},
      {"audio", 0, "candidate:4 1 udp 1 198.51.100.2 3478 typ relay raddr 10.0.0.2 rport 5000", true},
  };
  for (const Case& c : remote) {
    Candidate cand;
    ASSERT_TRUE(ParseCandidate(c.line, &cand)) << c.line;
    EXPECT_EQ(AcceptRemoteCandidate(&offer, c.mid, c.index, cand), c.apply) << c.mid << " " << c.line;
  }
  // Host, srflx and relay candidates may be sent; prflx and TCP candidates must not be.
  const std::vector<std::pair<const char*, bool>> local = {
      {"candidate:1 1 udp 2122260223 10.0.0.1 5000 typ host generation 0", true},
      {"candidate:2 1 udp 1686052607 203.0.113.1 5000 typ srflx raddr 10.0.0.1 rport 5000", true},
      {"candidate:3 1 udp 1 198.51.100.2 3478 typ relay raddr 0.0.0.0 rport 0", true},
      {"candidate:4 1 udp 1845501695 203.0.113.1 6000 typ prflx raddr 10.0.0.1 rport 5000", false},
      {"candidate:5 1 tcp 1518280447 10.0.0.1 9 typ host tcptype active", false},
  };
  for (const auto& [line, leaves] : local) {
    Candidate cand;
    ASSERT_TRUE(ParseCandidate(line, &cand)) << line;
    EXPECT_EQ(MaySendLocalCandidate(cand), leaves) << line;
  }
}

TEST(Candidates, TheTransportMovesPastARejectedFirstSection) {
  SessionDescription offer;
  // Port 0 rejects the audio section, so the transport moves to video. After that, only video
  // candidates, matched by mid or by index 1, are accepted.
  ASSERT_TRUE(Parse(Replace(Base(), "m=audio 1 RTP/SAVPF", "m=audio 0 RTP/SAVPF"), &offer));
  ASSERT_NE(offer.TransportSection(), nullptr);
  EXPECT_EQ(offer.TransportSection()->mid, "video");
  TransportInfo t;
  ASSERT_TRUE(ReadTransport(offer, &t, nullptr));
  EXPECT_EQ(t.mid, "video");
  Candidate c;
  ASSERT_TRUE(ParseCandidate("candidate:1 1 udp 1 10.0.0.2 5000 typ host generation 0", &c));
  EXPECT_TRUE(AcceptRemoteCandidate(&offer, "video", 1, c));
  EXPECT_TRUE(AcceptRemoteCandidate(&offer, "", 1, c));
  EXPECT_FALSE(AcceptRemoteCandidate(&offer, "audio", 0, c));
  EXPECT_FALSE(AcceptRemoteCandidate(&offer, "", 0, c));
}

TEST(LocalOptions, FreshCredentialsAndKeys) {
  LocalOptions a = MakeLocalOptions(), b = MakeLocalOptions();
  // Each call yields fresh values: a 16-character ufrag, a 24-character password and a 30-byte
  // key. Two calls must differ.
  EXPECT_EQ(a.ice_ufrag.size(), 16u);
  EXPECT_EQ(a.ice_pwd.size(), 24u);
  EXPECT_EQ(a.srtp_key.size(), 30u);
  EXPECT_NE(a.srtp_key, b.srtp_key);
  EXPECT_NE(a.ice_pwd, b.ice_pwd);
  // The cast to unsigned char keeps isalnum defined for negative char values. The only other
  // allowed characters are '+' and '/'.
  for (char ch : a.ice_ufrag + a.ice_pwd) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || ch == '+' || ch == '/');
}

}  // namespace
}  // namespace rtc::sdp
