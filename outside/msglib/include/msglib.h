/* msglib: numbered message texts (UTF-8), some of them printf formats.
 * Entry 1, KorvMsgLoad: copies the text of the number into buf (cut to
 * size - 1 bytes at a character boundary) and returns its length; 0 with an
 * empty buf when the number is unknown. Entry 2, KorvMsgText: the text itself
 * (static storage) or null.
 *
 * Values the formats take, in order (d = int, s = text):
 *   7, 8, 12, 21, 36, 37: s   34: none
 *           30, 32: d s        54: d s d
 *   Mail sender run messages: 44, 45, 48, 49: u s; 46, 47: u s s s
 *   Service and lines: 204, 301, 305, 314-322, 327, 328, 210, 211: none;
 *     209, 214-216, 325, 326: s (line name); 300: s s (group, version);
 *     303: d s s s s (number, operator, medium, destination, time text);
 *     304: s (program); 310, 324: s s; 323: s; 329, 330: s s (operator, host).
 *   Sequence file and discards at start: 332: s s d s (path, what was found,
 *     the number numbering goes on after, where the old one went); 333: s d d d
 *     (path, its number, the last in use, the number now); 334: s s d; 336:
 *     s s d (path, what was found, errno); 335: s s d (why, what, count);
 *     337: s d (the journal, how many of its requests had ended before).
 *   The start check: 338-341: s s s (the file, what was found, then what
 *     the start needs of it / where the old one went / why empty is enough
 *     / why it could not be moved); 342: s s s s (the file, what was found,
 *     what the part needs of it, the part); 343: s (the daemon's report);
 *     344: d s (the request's number, who sent it).
 *   Notifications (d = notification number, s = texts in the order the
 *   raising step names them):
 *     500, 553, 554, 576, 581, 524, 537, 538, 542, 543, 547, 558, 559, 583: d s
 *     501, 503, 517, 522, 533, 535, 550, 567-571, 582, 584, 586, 589, 525, 548: d s s
 *     502, 508, 519, 523, 527, 528, 534, 536, 540, 572, 587, 590: d s s s
 *     518, 573: d s s      520, 521, 526, 549, 574, 577, 585: d s s
 *     529, 530, 531, 575, 578: d s      532: d s s
 *     512, 513, 546: d      506, 507: d (net ID)      510: none
 *     515, 516, 539, 541: s      552: s s      564: s      580: s s s s
 *     545: d d d d d d d (number, year, month, day, hour, minute, second)
 *     588: d s d      591: d s (number, the requester refused)
 *     593: d s (the request file that cannot be read);
 *     594, 595: d s (the group ID, the file refused); 596: d s (what of the
 *     request was not stored); 597: d s; 598, 599: d s d (identification
 *     text, the net item's index)
 *   Commands: 612: d (error code); 613: none; 629: s (command line).
 *   Pager-mail service ("Fax" log, label 3201 first): 600, 601: s s; 602: s s;
 *     603: s s d d d d d d s; 604, 610, 650: s d (request ID); 606: s d d s;
 *     607: s s; 608: s s s; 609: s s; 611: s.
 *   Line agent reception trailer 660-662, 664: none. Pager reception: 665,
 *     666, 667, 669: s; 668, 677: none; 670, 672-674, 676, 678: s s;
 *     671: s s s; 675: s c; 679: s. Mail confirmation 3096, 3097, the
 *     reception user 3098, agent logs 3700, 3701: none.
 *   IP telephone service: 680, 681: s (language name); 682, 690-693: none.
 *   Values inside other lines: 2000-2086 result texts (2030: d, the
 *   read-confirmation number, appended to a format); 4000: d (telephone
 *   index + 1); 4001-4018 medium names (4016: s s); 5010: d d d (year,
 *   month, day); 5011: d d d (hour, minute, second); 5020-5026 call-in
 *   texts; 5001, 5002 names of a person without a user name (caller,
 *   voice mail user); 7100, 7101 texts of a file that cannot be read.
 *   TP1000 device command words 6000-6014 (no values; the device simulator
 *   of the tests speaks them too): 6000 status check (answer GOOD or GOOD1),
 *   6001 dial, 6002 reset, 6003 dial with password, 6004 line mode, 6005
 *   accept a ringing call, 6006 refuse it, 6007 speak a text, 6008 tone,
 *   6009 push-button input, 6010 dial (second generation), 6011 hang up,
 *   6012 telephone device, 6013 pending-data read, 6014 its follow-up. */
#ifndef KORV_MSGLIB_H
#define KORV_MSGLIB_H

#ifdef __cplusplus
extern "C" {
#endif

int KorvMsgLoad(int number, char* buf, int size);
const char* KorvMsgText(int number);
/* The class of a message of the public log: 'E' a failure the operator must
 * act on, 'W' one that may need a look, 'I' information (any other number). */
char KorvMsgClass(int number);

#ifdef __cplusplus
}
#endif
#endif
