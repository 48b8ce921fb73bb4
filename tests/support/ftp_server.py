#!/usr/bin/python3
"""A throw-away FTP server for the tests (pyftpdlib), run by FtpServerFixture.

Usage: ftp_server.py ROOT USER PASSWORD [--listening-fd FD] [--upload-rate BYTES_PER_SECOND]
                     [--utf8-names] [--tls CERTIFICATE KEY] [--no-rename] [--no-delete] [--quota BYTES]
                     [--local-times] [--no-mlsd] [--clock-ahead SECONDS] [--passive-timeout SECONDS]
Serves the listening socket FD it was handed (none: listens on a free port of 127.0.0.1),
and prints its port on stdout once it accepts connections. With a rate, uploads are read
no faster than that, so a test can act while one goes on. With --utf8-names names are kept
as pyftpdlib keeps them out of the box: read as UTF-8, with every byte that is not
replaced, so a Shift-JIS name is not kept as sent.
With a certificate it speaks explicit TLS (AUTH TLS) and insists on it for the login and
every data connection. --no-rename answers RNFR "502 Command not implemented", as servers
without it do; --no-delete refuses DELE, as an account that may store but not delete does.
With a quota a store is refused with 552 while the root holds that many bytes or more.

File names are the client's bytes (Shift-JIS on our servers): every name is carried through
to the disk and back into listings and replies byte for byte. Times are in GMT, as pyftpdlib
ships (LIST, MDTM and MLSD alike); with --local-times in the zone of the server's TZ. With
--no-mlsd the server offers neither MLSD nor MLST. With --clock-ahead every file received is
stamped that many seconds after the moment, as by a server whose clock runs ahead. With
--passive-timeout a passive port nobody connects to is given up after that many seconds
(pyftpdlib's own 30 s otherwise), with its unasked "421 Passive data channel timed out.".
"""
import logging
import os
import socket
import sys
import time
import warnings

warnings.simplefilter("ignore", DeprecationWarning)

from pyftpdlib.authorizers import DummyAuthorizer  # noqa: E402
from pyftpdlib.handlers import FTPHandler, PassiveDTP, ThrottledDTPHandler  # noqa: E402
from pyftpdlib.ioloop import AsyncChat  # noqa: E402
from pyftpdlib.servers import FTPServer  # noqa: E402


class RawNameHandler(FTPHandler):
    # Bytes that are not UTF-8 become lone surrogates on the way in and the same bytes again
    # on the way out (os functions use surrogateescape too), so no name is ever altered.
    unicode_errors = "surrogateescape"
    auth_failed_timeout = 0  # answer a wrong password at once, not after the usual 3 s

    def ftp_ABOR(self, line):
        # pyftpdlib keeps an upload that still waits for its data connection queued through
        # ABOR: the next data connection, meant for a listing, is then taken for that upload
        # and the listing fails with "426 Internal error".
        self._in_dtp_queue = None
        super().ftp_ABOR(line)

    def push(self, s):
        # The stock push encodes replies strictly, which fails on a raw name in a PWD or
        # MKD reply.
        AsyncChat.push(self, s.encode("utf8", self.unicode_errors))


class Utf8NameHandler(FTPHandler):
    auth_failed_timeout = 0


def bytes_under(root):
    return sum(os.path.getsize(os.path.join(folder, name)) for folder, _, names in os.walk(root) for name in names)


def quota_handler(base, quota):
    class QuotaHandler(base):
        def ftp_STOR(self, file, mode="w"):
            if bytes_under(self.authorizer.get_home_dir(self.username)) >= quota:
                self.respond("552 Quota exceeded.")
                return
            return super().ftp_STOR(file, mode)

    return QuotaHandler


def tls_handler(base, certificate, key):
    from pyftpdlib.handlers import TLS_FTPHandler

    class TlsHandler(base, TLS_FTPHandler):
        tls_control_required = True
        tls_data_required = True

    TlsHandler.certfile = certificate
    TlsHandler.keyfile = key
    return TlsHandler


def timed_handler(base, options):
    """The handler with the clock and listings the options ask for."""
    ahead = int(options.get("--clock-ahead", ["0"])[0])

    class TimedHandler(base):
        use_gmt_times = "--local-times" not in options
        if "--no-mlsd" in options:
            proto_cmds = {verb: help for verb, help in base.proto_cmds.items() if verb not in ("MLSD", "MLST")}

        def on_file_received(self, file):
            if ahead:
                moment = time.time() + ahead
                os.utime(file, (moment, moment))

    return TimedHandler


def parse_options(arguments):
    """{"--listening-fd": ["3"], "--tls": ["cert", "key"]} from the arguments after the three."""
    counts = {"--listening-fd": 1, "--upload-rate": 1, "--utf8-names": 0, "--tls": 2, "--no-rename": 0, "--no-delete": 0,
              "--quota": 1, "--local-times": 0, "--no-mlsd": 0, "--clock-ahead": 1, "--passive-timeout": 1}
    options = {}
    while arguments:
        name = arguments.pop(0)
        options[name] = [arguments.pop(0) for _ in range(counts[name])]
    return options


def main():
    root, user, password = sys.argv[1:4]
    options = parse_options(sys.argv[4:])
    handler = Utf8NameHandler if "--utf8-names" in options else RawNameHandler
    if "--tls" in options:
        handler = tls_handler(handler, *options["--tls"])
    if "--quota" in options:
        handler = quota_handler(handler, int(options["--quota"][0]))
    handler = timed_handler(handler, options)
    sys.stderr.reconfigure(errors="backslashreplace")
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)

    if "--no-rename" in options:
        handler.ftp_RNFR = lambda self, path: self.respond("502 Command not implemented.")

    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elrafmwMT" if "--no-delete" in options else "elradfmwMT")
    handler.authorizer = authorizer
    if "--passive-timeout" in options:
        class ShortPassive(PassiveDTP):
            timeout = float(options["--passive-timeout"][0])

        handler.passive_dtp = ShortPassive
    if "--upload-rate" in options:
        ThrottledDTPHandler.read_limit = int(options["--upload-rate"][0])
        handler.dtp_handler = ThrottledDTPHandler

    if "--listening-fd" in options:
        listening = socket.socket(fileno=int(options["--listening-fd"][0]))
        server = FTPServer(listening, handler)
    else:
        server = FTPServer(("127.0.0.1", 0), handler)

    # A test process that dies without stopping the server must not leave it running.
    parent = os.getppid()

    def exit_when_orphaned():
        if os.getppid() != parent:
            os._exit(0)

    server.ioloop.call_every(1.0, exit_when_orphaned)
    print(server.address[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
