// What the probe tells an integrator to do about each failure it finds, one text per cause, so
// that checks which find the same cause give the same advice.
#ifndef QUORVEL_PROBE_ADVICE_H
#define QUORVEL_PROBE_ADVICE_H

namespace probe {

inline constexpr char kAdviseStation[] =
    "give --station the station number the host gives Quorvel (ComInfo's station number), or set "
    "that to the unit identifier the clients use; Quorvel answers no other. Check too that the "
    "host "
    "hands every received frame to DataCom and sends the record ComCommunication returns";
inline constexpr char kAdviseNotQuorvel[] =
    "Quorvel answers this request otherwise: check that the host loads this release's Quorvel "
    "(a server that keeps to the standard's limits or has a device map is another one), and that "
    "it handed over both 65536-entry tables (FlashLocalRegister) before serving";
inline constexpr char kAdviseMalformed[] =
    "send the reply record's frame exactly as it is, byteCount bytes, and nothing else; keep this "
    "output and report it with the host's name and Quorvel's version";
inline constexpr char kAdviseUnsent[] =
    "whenever DataCom returns 1, call ComCommunication and send its record's frame, an exception "
    "reply too";
inline constexpr char kAdviseTables[] =
    "Quorvel reads codes 1 and 2 from the one bit table and codes 3 and 4 from the one register "
    "table the host hands over: another server, or a mapping in the host, answered. If the "
    "process data changes this fast, give --address where it holds still";
inline constexpr char kAdviseOtherUnit[] =
    "the host answers for a unit identifier other than the station: hand each frame to DataCom "
    "unchanged (do not rewrite the unit identifier) and send only what ComCommunication returns; "
    "clients that address other units must be given the station number instead";
inline constexpr char kAdviseBroadcast[] =
    "the host replied to a broadcast (unit identifier 0): when ComCommunication returns null "
    "there is nothing to send, so send nothing (a host that resends its last reply hands one "
    "client's data to another)";
inline constexpr char kAdviseShortFrame[] =
    "the host replied to a frame of 11 bytes or fewer, which Quorvel ignores: send a reply only "
    "when DataCom returned 1 and ComCommunication a record";
inline constexpr char kAdviseStalled[] =
    "the host stops serving a connection after a frame that gets no reply: when DataCom returns 0 "
    "or ComCommunication null, send nothing and go on reading and handing over the next frames "
    "(else every client waits out its timeout after one stray frame)";
inline constexpr char kAdviseSegmentFraming[] =
    "the host takes each TCP segment as a frame: cut the byte stream into frames by the MBAP "
    "length field (6 + the length, gathering a frame over as many reads as it takes), and hand "
    "each whole frame to DataCom; Quorvel answers a frame whose length field disagrees with its "
    "size with exception 8";
inline constexpr char kAdviseEarlyReply[] =
    "the server answered before every byte that the MBAP length field counts had arrived: it "
    "cuts frames by segment or by the function code, not by the length field; the host must "
    "gather each frame to 6 + its length field and hand it whole to DataCom";
inline constexpr char kAdvisePipeline[] =
    "hand every complete frame of the received bytes to DataCom, one at a time, fetching each "
    "reply with ComCommunication before the next frame (until then DataCom refuses with 0), and "
    "send the replies in request order: a host that takes one frame per read loses pipelined "
    "requests";
inline constexpr char kAdviseLong[] =
    "send the whole reply record (up to 264 bytes: Quorvel serves 126 and 127 registers and up to "
    "2040 bits, past Modbus TCP's 260-byte frame) in one piece, with a buffer of at least 264 "
    "bytes; or keep every client to the standard's 125 registers and 2000 bits";
inline constexpr char kAdviseConnections[] =
    "keep each connection's frames and replies apart: send each reply on the connection its "
    "request came from, in that connection's order";
inline constexpr char kAdviseWrites[] =
    "Quorvel writes into the host's tables in place and acknowledges: check that the host hands "
    "over the very tables it serves from and does not overwrite that range itself";
inline constexpr char kAdviseRestore[] =
    "the probe could not put back the values it found: set them by hand to those shown";
inline constexpr char kAdviseRoundTrip[] =
    "the host stopped answering plain sequential reads: see the other failures, and the host's "
    "own log";

}  // namespace probe

#endif  // QUORVEL_PROBE_ADVICE_H
