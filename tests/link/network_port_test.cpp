// Network port names, the port list that holds them, and the telnet client codec, without
// sockets.
#include "link/network_port.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "link/rfc2217_codec.h"

namespace varnel {
namespace {

namespace tn = rfc2217;
using Bytes = std::vector<uint8_t>;

// Each name goes through the parser, the yes-or-no check and the URL test, so the three cannot
// drift apart. A refused name must also leave a reason in `error`.
TEST(NetworkPortName, ReadsHostsOfEveryKindAndRefusesTheRest) {
  struct Case {
    const char* Name;
    bool Valid;
    // These defaults let a refused row give only its name and `false`; the loop moves on before
    // comparing them.
    bool Telnet = false;
    const char* Host = "";
    uint16_t Port = 0;
    const char* Where = "";
  };
  // Ports run from 1 to 65535, so 0 and 65536 mark both edges, and 99999999999 would not even fit
  // in 32 bits. An IPv6 host needs its brackets, or its own colons could not be told from the one
  // before the port. `Host` comes back without brackets and `Where()` puts them on again. Schemes
  // match in lower case only.
  const Case cases[] = {
      {"rfc2217://127.0.0.1:4000", true, true, "127.0.0.1", 4000, "127.0.0.1:4000"},
      {"socket://station-3.lab:1", true, false, "station-3.lab", 1, "station-3.lab:1"},
      {"rfc2217://[::1]:65535", true, true, "::1", 65535, "[::1]:65535"},
      {"rfc2217://[fe80::1%eth0]:2000", true, true, "fe80::1%eth0", 2000, "[fe80::1%eth0]:2000"},
      {"rfc2217://localhost:0", false},
      {"rfc2217://localhost:65536", false},
      {"rfc2217://localhost:99999999999", false},
      {"rfc2217://localhost:", false},
      {"rfc2217://localhost", false},
      {"rfc2217://:4000", false},
      {"rfc2217://[::1:4000", false},
      {"rfc2217://[::1]4000", false},
      {"rfc2217://::1:4000", false},
      {"rfc2217://host/x:4000", false},
      {"rfc2217://host:40a0", false},
      {"tcp://host:4000", false},
      {"RFC2217://host:4000", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    NetworkPortName parsed;
    std::string error;
    ASSERT_EQ(ParseNetworkPortName(c.Name, parsed, error), c.Valid) << error;
    EXPECT_EQ(ValidNetworkPortName(c.Name), c.Valid);
    EXPECT_TRUE(LooksLikeUrl(c.Name));
    if (!c.Valid) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(parsed.Telnet, c.Telnet);
    EXPECT_EQ(parsed.Host, c.Host);
    EXPECT_EQ(parsed.Port, c.Port);
    EXPECT_EQ(parsed.Where(), c.Where);
  }
  EXPECT_FALSE(LooksLikeUrl("/dev/ttyUSB0"));
}

TEST(NetworkPortName, PortListKeepsTheColonsOfUrls) {
  struct Case {
    const char* List;
    std::vector<std::string> Entries;
  };
  // The colon separates entries but also occurs inside URLs: after the scheme, within brackets and
  // before the port. In the third row all of those stay, while the doubled colon after 7000 makes
  // an empty entry, which is dropped. A list of nothing but separators gives no entries.
  const Case cases[] = {
      {"/dev/pts/3:/dev/ttyUSB0", {"/dev/pts/3", "/dev/ttyUSB0"}},
      {"rfc2217://10.0.0.7:4001", {"rfc2217://10.0.0.7:4001"}},
      {"/dev/ttyUSB0:rfc2217://host:4001:socket://[::1]:7000::/dev/pts/1",
       {"/dev/ttyUSB0", "rfc2217://host:4001", "socket://[::1]:7000", "/dev/pts/1"}},
      {"rfc2217://[fe80::2]:4001", {"rfc2217://[fe80::2]:4001"}},
      // A URL with a bad port keeps what there is up to the next colon; opening it then says
      // what is wrong.
      {"rfc2217://host:40x1:/dev/pts/1", {"rfc2217://host:40x1", "/dev/pts/1"}},
      {"::", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.List);
    EXPECT_EQ(SplitPortList(c.List), c.Entries);
  }
}

TEST(TelnetClientCodec, DoublesEveryIacOfDataAndRequestValues) {
  Bytes out;
  const Bytes data = {0xFF, 0x00, 0xFF, 0xFF, 0xF0, 0xFA};
  // Three of the six bytes are 0xFF, so nine go out. 0xF0 and 0xFA stay single, as they mean SE
  // and SB only right after an IAC.
  tn::EncodeData(data.data(), data.size(), out);
  EXPECT_EQ(out, (Bytes{0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0xFA}));

  out.clear();
  // The rate is picked for the two 0xFF bytes in the middle of its big-endian form: 00 FF FF 01
  // takes six bytes on the wire. The framing 255 250 and 255 240 must stay undoubled, or the
  // server would read it as value bytes.
  tn::AppendRequest(tn::kSetBaudRate, tn::BaudValue(0x00FFFF01), out);
  EXPECT_EQ(out, (Bytes{255, 250, 44, 1, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 255, 240}));
}

// Feeds the server's bytes one at a time, so that every split of a command is exercised.
void FeedByteByByte(tn::ClientDecoder& decoder, const Bytes& wire, Bytes& data, Bytes& reply) {
  // `data` and `reply` gather over all the calls, so the caller can compare them with the result
  // of a single feed.
  for (const uint8_t b : wire) decoder.Feed(&b, 1, data, reply);
}

TEST(TelnetClientCodec, DecodesDataCommandsAndAnswersInAnySplit) {
  // The last answer ends in five 0xFF in a row: the first four are two doubled value bytes, and
  // the fifth starts the IAC SE that closes it.
  const Bytes wire = {
      0x79, 0xFF, 0xFF, 0x1F,                                     // data 79 FF 1F
      0xFF, 0xF1,                                                 // NOP
      0xFF, 250,  44,   101,  0x00, 0x01, 0xC2, 0x00, 0xFF, 240,  // baud answer 115200
      0xFF, 250,  44,   103,  3,    0xFF, 240,                    // parity answer even
      0xFF, 250,  44,   107,  0x30, 0xFF, 240,                    // modem state notification
      0xFF, 0xFF, 0xFF, 0xFF,                                     // data FF FF
      0xFF, 250,  44,   105,  11,   0xFF, 240,                    // control answers, in order
      0xFF, 250,  44,   105,  8,    0xFF, 240,  0xFF, 250,  44,
      101,  0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 240,  // baud 0xFFFF
  };
  // Both rounds expect the same results, so a command cut off at the end of one feed has to be
  // carried over into the next.
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "one feed" : "byte by byte");
    tn::ClientDecoder decoder;
    for (const uint8_t awaited :
         {tn::kSetBaudRate, tn::kSetBaudRate, tn::kSetParity, tn::kSetControl, tn::kSetControl}) {
      // Awaiting has to come before the feed, because an answer is kept only if its request was
      // already announced. It goes by the request code: 1 here matches 101 on the wire.
      decoder.AwaitAnswer(awaited);
    }
    Bytes data, reply;
    if (whole) {
      decoder.Feed(wire.data(), wire.size(), data, reply);
    } else {
      FeedByteByByte(decoder, wire, data, reply);
    }
    EXPECT_EQ(data, (Bytes{0x79, 0xFF, 0x1F, 0xFF, 0xFF}));
    EXPECT_TRUE(reply.empty());
    // Answers to the same request come out oldest first, and taking one removes it: 0x0001C200 is
    // 115200, then 65535, then nothing is left.
    EXPECT_EQ(decoder.TakeAnswer(tn::kSetBaudRate), (Bytes{0x00, 0x01, 0xC2, 0x00}));
    EXPECT_EQ(decoder.TakeAnswer(tn::kSetBaudRate), (Bytes{0x00, 0x00, 0xFF, 0xFF}));
    EXPECT_FALSE(decoder.TakeAnswer(tn::kSetBaudRate).has_value());
    EXPECT_EQ(decoder.TakeAnswer(tn::kSetParity), Bytes{3});
    EXPECT_EQ(decoder.TakeAnswer(tn::kSetControl), Bytes{11});
    EXPECT_EQ(decoder.TakeAnswer(tn::kSetControl), Bytes{8});
    EXPECT_FALSE(decoder.TakeAnswer(tn::kSetDataSize).has_value());
    EXPECT_FALSE(decoder.TakeAnswer(7).has_value());  // nobody awaited the notification
    EXPECT_EQ(decoder.ProtocolError(), "");
  }
}

// A server cannot make the decoder grow: a subnegotiation is at most kLongestSubnegotiation
// bytes, answers nobody awaits are not kept, and awaited ones are few.
TEST(TelnetClientCodec, WhatAServerSendsIsBounded) {
  const auto subnegotiation = [](size_t length, bool ended) {
    // `length` counts what follows IAC SB. For 256 the wire holds 258 bytes before the end mark:
    // the two of IAC SB, option, command and 254 times 'x'.
    Bytes wire = {0xFF, 250, 44, 100};  // option and command byte count in the length
    wire.resize(2 + length, 'x');
    if (ended) wire.insert(wire.end(), {0xFF, 240});
    return wire;
  };
  const std::string tooLong =
      "the server sent a subnegotiation (option 44) longer than 256 bytes without its end";
  struct Case {
    const char* Name;
    Bytes Wire;
    std::string Error;
  };
  const Case cases[] = {
      {"longest subnegotiation", subnegotiation(tn::kLongestSubnegotiation, true), ""},
      {"one byte more", subnegotiation(tn::kLongestSubnegotiation + 1, true), tooLong},
      {"no end at all", subnegotiation(1 << 20, false), tooLong},
      {"doubled IAC counts once",
       [] {
         Bytes w = {0xFF, 250, 44, 100};
         // Option, command and 254 values make exactly 256 after undoubling, although 510 bytes
         // travel between IAC SB and IAC SE. The limit therefore applies to decoded bytes.
         for (int i = 0; i < 254; ++i) w.insert(w.end(), {0xFF, 0xFF});
         w.insert(w.end(), {0xFF, 240});
         return w;
       }(),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    tn::ClientDecoder decoder;
    Bytes data, reply;
    decoder.Feed(c.Wire.data(), c.Wire.size(), data, reply);
    EXPECT_EQ(decoder.ProtocolError(), c.Error);
    EXPECT_TRUE(data.empty());
    // After an error nothing more is taken, not even data.
    const uint8_t more = 0x41;
    decoder.Feed(&more, 1, data, reply);
    // `data` was empty before this byte, so one comparison covers both outcomes. In the rows
    // without an error, 0x41 coming through also shows that the subnegotiation was properly
    // closed.
    EXPECT_EQ(data.empty(), !c.Error.empty());
  }

  tn::ClientDecoder decoder;
  // Five announcements more than the decoder keeps; the surplus must not raise the number of
  // answers it stores.
  for (size_t i = 0; i < tn::kMostAwaitedAnswers + 5; ++i) decoder.AwaitAnswer(tn::kSetControl);
  Bytes flood, data, reply;
  for (int i = 0; i < 10000; ++i) flood.insert(flood.end(), {0xFF, 250, 44, 105, 11, 0xFF, 240});
  decoder.Feed(flood.data(), flood.size(), data, reply);
  size_t kept = 0;
  while (decoder.TakeAnswer(tn::kSetControl)) ++kept;
  EXPECT_EQ(kept, tn::kMostAwaitedAnswers);
  // Surplus answers are dropped quietly; unlike an overlong subnegotiation, they do not stop the
  // decoder.
  EXPECT_EQ(decoder.ProtocolError(), "");
}

TEST(TelnetClientCodec, NegotiationAgreesOnceRefusesTheUnknownAndNamesARefusal) {
  struct Case {
    const char* Name;
    Bytes Server;
    Bytes Reply;  // what the client must answer
    bool Ready;
    std::string Refusal;
  };
  // In these bytes 251 is WILL, 252 WONT, 253 DO and 254 DONT. The decoder takes the client's
  // greeting as already sent, so agreement to something in it gets no reply. Being ready takes DO
  // 44, DO 0 and WILL 0; the second row gets there without option 3. Unknown options are turned
  // down in kind: WILL 1 gets DONT 1, DO 24 gets WONT 24.
  const Case cases[] = {
      {"agrees to all it asked for",
       {255, 253, 44, 255, 253, 0, 255, 251, 0, 255, 253, 3, 255, 251, 3},
       {},
       true,
       ""},
      {"the server asks first for what the client offers",
       {255, 251, 0, 255, 251, 0, 255, 253, 0, 255, 253, 44},
       {},
       true,
       ""},
      {"unknown options are refused, every time they come",
       {255, 251, 1, 255, 253, 24, 255, 251, 1},
       {255, 254, 1, 255, 252, 24, 255, 254, 1},
       false,
       ""},
      {"no com-port option",
       {255, 254, 44, 255, 253, 0, 255, 251, 0},
       {},
       false,
       "the server refused the com-port option (RFC 2217)"},
      {"no binary",
       {255, 253, 44, 255, 253, 0, 255, 252, 0},
       {},
       false,
       "the server refused binary transmission"},
      {"binary agreed, then withdrawn: the client agrees and the session is not usable",
       {255, 253, 44, 255, 253, 0, 255, 251, 0, 255, 254, 0},
       {255, 252, 0},
       false,
       "the server refused binary transmission"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    tn::ClientDecoder decoder;
    Bytes data, reply;
    FeedByteByByte(decoder, c.Server, data, reply);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(reply, c.Reply);
    // Not ready with an empty refusal, as in the row of unknown options, means the negotiation is
    // still open rather than failed.
    EXPECT_EQ(decoder.Ready(), c.Ready);
    EXPECT_EQ(decoder.Refusal(), c.Refusal);
  }
  // The cases above rely on these offers and requests having gone out, so a change to the greeting
  // also changes which server commands need a reply.
  EXPECT_EQ(tn::Greeting(),
            (Bytes{255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3, 255, 251, 44}));
}

TEST(TelnetClientCodec, DataBeforeThePurgeAnswerIsDropped) {
  tn::ClientDecoder decoder;
  Bytes data, reply;
  decoder.DropDataUntilPurged();
  // Everything comes in one feed, so dropping has to end in the middle of the buffer. 11 and the
  // doubled FF are lost, 112 answers request 12, and the bytes after its IAC SE come through as 79
  // FF.
  const Bytes wire = {0x11, 0xFF, 0xFF, 0xFF, 250, 44, 112, 1, 0xFF, 240, 0x79, 0xFF, 0xFF};
  decoder.Feed(wire.data(), wire.size(), data, reply);
  EXPECT_EQ(data, (Bytes{0x79, 0xFF}));
  // The purge answer ends the dropping; nobody awaited it, so it is not kept.
  EXPECT_FALSE(decoder.TakeAnswer(tn::kPurgeData).has_value());
}

// NOTIFY-MODEMSTATE: the last one counts, 0xFF doubled in its value, the change bits ignored;
// a notification of the wrong length is dropped.
TEST(TelnetClientCodec, KeepsTheLastModemStateNotified) {
  struct Case {
    Bytes Wire;
    std::optional<uint8_t> State;
    bool Cts, Dsr, Dcd, Ri;
  };
  const Case cases[] = {
      {{}, std::nullopt, false, false, false, false},
      {{255, 250, 44, 107, 0x10, 255, 240}, 0x10, true, false, false, false},
      {{255, 250, 44, 107, 0x21, 255, 240}, 0x21, false, true, false, false},
      {{255, 250, 44, 107, 0x80, 255, 240}, 0x80, false, false, true, false},
      {{255, 250, 44, 107, 0x44, 255, 240}, 0x44, false, false, false, true},
      {{255, 250, 44, 107, 0xFF, 0xFF, 255, 240}, 0xFF, true, true, true, true},
      {{255, 250, 44, 107, 0x30, 255, 240, 255, 250, 44, 107, 0x00, 255, 240},
       0x00,
       false,
       false,
       false,
       false},
      {{255, 250, 44, 107, 0x30, 255, 240, 255, 250, 44, 107, 0x10, 0x10, 255, 240},
       0x30,
       true,
       true,
       false,
       false},
  };
  for (const Case& c : cases) {
    tn::ClientDecoder decoder;
    Bytes data, reply;
    FeedByteByByte(decoder, c.Wire, data, reply);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(decoder.ModemState(), c.State);
    if (!c.State) continue;
    const ModemLines lines = tn::ModemLinesOf(*c.State);
    EXPECT_EQ(lines.Cts, c.Cts) << int{*c.State};
    EXPECT_EQ(lines.Dsr, c.Dsr) << int{*c.State};
    EXPECT_EQ(lines.Dcd, c.Dcd) << int{*c.State};
    EXPECT_EQ(lines.Ri, c.Ri) << int{*c.State};
  }
}

}  // namespace
}  // namespace varnel
