// korv_ctsim: CT boxes and CT card channels for the tests, speaking the
// voice board line protocol (outside/voiceboard/include/voiceboard.h) on
// TCP, driven by a case table.
//
//   korv_ctsim --table FILE --log FILE
//
// Case table (one entry a line, words key=value, '#' comments):
//   box id=<1-16> type=<card type> ip=<a.b.c.d> [online=1] [state=4]
//   card channels=<n>
//   channel box=<id> ch=<n> online=0          a channel that is offline
//   offhook busy=<n>                          the first n off-hooks fail with
//                                             0x55021004 (line not ready yet)
//   call number=<number|*> result=<r> [delay=<ms>] [dtmf=<digits>@<ms>[,...]] [hangup=<ms>]
//        r: answer, busy486, busy503, error:<hex>; the first rule whose
//        number matches (or *) applies; without one the call is answered.
//        dtmf: digits the callee presses, ms after the answer; hangup: the
//        callee hangs up ms after the answer.
// It prints "DEVICE box <id> <port>", "DEVICE card <index> <port>",
// "CONTROL <port>" and then "READY" on standard output.
//
// Control connection (one command a line, answered "OK" or "ERR <text>"):
//   RING card=<i> ch=<n> calling=<number|-> called=<number|-> [reason=<n>]
//   DTMF card=<i> ch=<n> digits=<d>            the caller presses digits
//   HANGUP card=<i> ch=<n>                     the caller hangs up
//   BOX id=<id> online=<0|1>                   a box goes offline / comes back
// The log has a line per command a channel received ("box1/ch4 PLAY ...",
// "card0/ch1 ANSWER 1") and per event sent ("box1/ch4 EV IDLE").
//
// Playback: the file must be a WAV file (RIFF/WAVE); it "plays" for its
// length. Digits pressed while a playback with a stop condition runs go to
// that condition (completion with end reason 2 for an end character, 3 for
// the count); otherwise they are push-button events while detection is on.
