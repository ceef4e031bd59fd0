// The help text of varnel-loader: its usage and modes, with the option reference of the
// language's table in its place.
#include "cli/loader_help.h"

#include "engine/language.h"

namespace varnel::cli {
namespace {

const char kHelp[] =
    R"(Usage: varnel-loader [--report FILE] [--json] [--tag KEY=VALUE]... [--expect-sha256 HEX]
                     COMMAND [OPTION [VALUE]]... [COMMAND ...]
       varnel-loader --identify --pn N|PATH [--br BAUD] [-c option words]... [--json]
       varnel-loader --summary FILE [--since T] [--until T] [--tag KEY=VALUE]... [--json | --csv]
       varnel-loader --summary URL [--json] [--tag KEY=VALUE]... [--since T] [--until T]
       varnel-loader --numbers COUNTER|URL [--json] [--tag KEY=VALUE]... [--since T] [--until T]
       varnel-loader --numbers URL --create --first N [--lease SECONDS] | --resolve
       varnel-loader --numbers URL --void N --reason TEXT
       varnel-loader --line-view URL [--listen HOST:PORT]
       varnel-loader --list-ports [--json] | --help | --version
       varnel-loader --load-words PORT FILE | --list-words
       varnel-loader --station [--slot [NAME=]PORT]... [--boards N] [--settle SECONDS]
                     [--report FILE|URL] [--station-name NAME] [--then CMD] [--then-timeout S]
                     [--save-job FILE] [--json] [--end-with-input]
                     -c [OPTION [VALUE]]... COMMAND...
       varnel-loader --station --job FILE [--boards N] [--json]

--list-ports shows each port's number, path and, for a USB adapter, its
vendor:product, product name, serial number, /dev/serial/by-id name and, where the
driver has one (FTDI), its latency timer: above 1 ms every exchange waits for it;
with --json, one JSON array of objects (number, path, usb_id, product, serial,
by_id, latency_timer_ms).

Runs a command vector against a device's USART bootloader, commands from left to
right, each followed by its own option words. Map/ (device maps) and
STM8_Routines/ are looked for beside this program.

Commands and their option words:
@REFERENCE@
Program options, before the first command:
  --report FILE  append a record of the run to FILE, one JSON object a line
                 (port, device and unique ID, image with SHA-256, phases,
                 serial number and its state, result); many processes may
                 share FILE; a regular file only; a record that cannot be
                 written fails the run
  --json         print that record on stdout instead of the summary
  --tag KEY=VALUE  copied into the record's tags (repeatable)
  --expect-sha256 HEX  refuse, before anything is sent, a file of -d whose
                 SHA-256 is not HEX
  --then CMD     after a good flash run CMD through the shell (/bin/sh -c;
                 cmd.exe /c on Windows) with VARNEL_PORT, VARNEL_SLOT,
                 VARNEL_UID, VARNEL_SERIAL and VARNEL_IMAGE_SHA256 in its
                 environment; its status, time and last lines go into the
                 record; a status other than 0 fails the run (class 12, "test")
  --then-timeout S  end the step and all it started after S seconds
                 (default 60): the run fails (class 12)

A -s --counter FILE gives each board (its unique ID, read by -i; a board without
one gets no number) one number for life: a board flashed again gets its own
number again, -s --new-number a fresh one (the old one void). Under FILE.lock
(FILE behind a symbolic link: its target) FILE says which number comes next and
FILE.ledger keeps every number's entries, each on the disk before the step it
guards: taken, then writing to the board before its WRITE MEMORY, then spent, or
free again. The next run on FILE settles what a killed run left: taken is free,
writing is spent on that board. --numbers COUNTER lists every number handed out
with its state (free, spent, void; taken or writing while a run holds it), one a
line; with --json one object a line (number, state, unique_id, time, reason).
A -s --counter postgresql://USER@HOST[:PORT]/DB keeps the numbers in a PostgreSQL
database that several stations share (?options=-c%20varnel.counter%3DNAME names one
of several counters; without it the database's default counter): a number is taken
before the device is touched and marked as being written, with the board's unique
ID, before the stamp is sent, each in a short transaction; a board the ledger knows
gets its number again. --report URL puts the record into the same database, in the
transaction of the number's final state. A URL with a password is refused (3): use
PGPASSWORD, ~/.pgpass or a service file. A database that cannot be reached fails the
run before anything is sent (9); a station's slots wait for it. --numbers lists a
counter's numbers and their states (taken, writing, spent, free, void), creates a
counter, resolves the entries of stopped stations (taken: free again; writing: spent
on its board) or makes a number void; --line-view serves a page of the whole line
(every station and slot, totals, failures by cause) on 127.0.0.1:8080.
SIGINT, SIGTERM and SIGHUP stop the run between exchanges: the record says
"interrupted", then the process ends by the signal; a second one ends it at
once.

--summary reads a report file of --report, one line at a time, and prints the
runs and boards, the yield, failures by class and cause, the median and 95th
percentile of each phase, the serial numbers' range, any number seen on two
boards and any board flashed twice (one JSON object with --json); a line that
is not a record (cut short, malformed) is named and skipped.
--since TIME and --until TIME (UTC: 2027-01-04, 2027-01-04T06:00) count only the
runs started from then and before then, --tag KEY=VALUE (repeatable) only those
with that tag (a shift, a lot); --csv prints those runs as CSV instead, a line each.

--station runs a production station: each slot (a --slot PORT, else each entry of
VARNEL_PORTS) waits for a board on its port, runs the words on it with --pn PORT
after -c, appends its record to the --report FILE all slots share, and waits until
the board has gone (its port disappears or a board with another unique ID answers).
PORT is a device path, a network port or a quoted pattern over /dev/serial/by-id.
A slot is a device: each time it opens its port it compares the device (its
device number, a network port's address) with the other slots' and waits while
another slot has it; it holds the port's lock file (LCK..NAME in /var/lock, as
serial programs on Linux share it), so another station or program that keeps to
it is refused with "in use by ...". A port that goes away and comes back within
--settle SECONDS (3) is asked for the unique ID first: the same board stays done.
Ctrl+C, SIGTERM or SIGHUP end it after the boards being flashed, a second one at
their next exchange (their records are written); --end-with-input ends it so when
its standard input closes.
--boards N ends it after N boards, Ctrl+C after the boards being flashed. It shows a
line per slot, its number first, and the totals; --json prints a JSON object per
change of a slot. --slot NAME=PORT names the slot. Lines on its standard input:
"pause" (no new board starts), "resume", KEY=VALUE (a lot, a work order: a tag of
every following record; KEY= drops it). --then runs after each good flash.
--job FILE takes the slots, report, step and words from a job file (INI: [job]
name, words, sha256 of each image, report, then, then-timeout, settle, present;
[slots] NAME = PORT),
checked whole before the first board: an image whose SHA-256 differs is refused
(class 9); the job's name and SHA-256 go into every record. --save-job FILE writes
the job of a command line that passes its checks, and ends.

--load-words prints the dialog's 30 words for PORT and FILE, one a line (the first
is the program name "load"); --list-words prints the words of the option language,
one a line: "COMMAND" for a command, "COMMAND OPTION KIND" for its option words.

--identify opens the port with the option words of -c, activates the bootloader and
prints what the device tells about itself, one fact a line (one JSON object with
--json): acknowledge variant, bootloader version, commands, product ID and line,
read protection, flash size, option bytes, unique ID, the write-protected pages of
the best map and the shipped maps that fit, best first. It sends only GET, GET
VERSION, GET ID and READ MEMORY. Exit status 0 when a device answered, 1 when none
did, 5 when it answered but told nothing that can be checked.

Words are compared exactly, case counting. Progress goes to stderr; at the end the
time of each phase and the throughput.

Exit status (the record's "result" names the class):
  0 success                        5 no answer / not a bootloader (no-answer)
  1 other failure (failure)        6 read or write protection (protected)
  2 a routine file could not be    7 erase failed (erase)
    loaded (routine-file)          8 write or verification failed (write-verify)
  3 usage, bad parameter (usage)   9 a file missing or unusable (file)
  4 the port cannot be opened     10 stopped by a signal (interrupted)
    (port)                        11 the record or ledger not written (record)

Examples:
  varnel-loader -c --pn 3 --br 115200 --co ON -Rts --Hi --Lo -Dtr --Hi -Rts --Hi \
      -i STM32_High-density_512K -e --all -d --fn app.hex --v \
      -Rts --Lo -Dtr --Lo -Rts --Hi
  varnel-loader -c --pn /dev/ttyUSB0 --br 115200 -i STM32_High-density_512K \
      -u --fn backup.hex
  varnel-loader -c --pn 1 -i STM32_High-density_512K -o --get --fn options.hex
  varnel-loader -c --pn 1 -i STM32_High-density_512K -o --set --vals --Data0 5A
  varnel-loader -c --pn 1 -i STM32_High-density_512K -p --dwp -r --a 08000000
  varnel-loader --identify --pn /dev/ttyUSB0 --br 115200
  varnel-loader --report runs.jsonl -c --pn /dev/ttyUSB0 --br 115200 \
      -i STM32_High-density_512K -e --all -d --fn app.hex --v \
      -s --a 0807F800 --counter serial.txt
)";

}  // namespace

// The help: the text above with the option reference of the language's table in its place.
std::string LoaderHelpText() {
  std::string text = kHelp;
  const std::string mark = "@REFERENCE@\n";
  text.replace(text.find(mark), mark.size(), varnel::engine::OptionReference());
  return text;
}

}  // namespace varnel::cli
