"""aiosmtpd handler of the mail tests: writes every message it accepts into a spool folder.

Run by mail-services.sh as
  /usr/bin/python3 -m aiosmtpd -n -c mail_test_handler.MailSink -l 127.0.0.1:PORT SPOOL [CREDENTIALS]
with this folder on PYTHONPATH. Each message N becomes SPOOL/N.eml (the bytes of the message
as received, dots unstuffed) and then SPOOL/N.json (envelope sender and recipients, the EHLO
name, the login or null, the headers, and the subject and body decoded by Python's email
package), so a test that sees the JSON file finds the message complete. CREDENTIALS is a file
holding the one accepted user name and password on two lines; AUTH PLAIN and AUTH LOGIN check
against it. A client announcing itself as "login-only.*" is offered AUTH LOGIN alone. The process ends by
itself after MAIL_SINK_LIFETIME_S (default 1800 s), so a run that died leaves nothing behind.
"""

import email
import email.header
import email.policy
import json
import os
import re
import signal
import threading
from base64 import b64decode

from aiosmtpd.smtp import AuthResult, LoginPassword

LIFETIME_S = float(os.environ.get("MAIL_SINK_LIFETIME_S", "1800"))


def _end_after_lifetime():
    threading.Event().wait(LIFETIME_S)
    os.kill(os.getpid(), signal.SIGTERM)


class MailSink:
    def __init__(self, spool, credentials=None):
        self.spool = spool
        self.count = 0
        self.lock = threading.Lock()
        self.user = self.password = None
        if credentials:
            with open(credentials, "rb") as lines:
                self.user, self.password = lines.read().split(b"\n")[:2]
        os.makedirs(spool, exist_ok=True)
        threading.Thread(target=_end_after_lifetime, daemon=True).start()

    @classmethod
    def from_cli(cls, parser, *args):
        if not 1 <= len(args) <= 2:
            parser.error("MailSink takes SPOOL [CREDENTIALS]")
        return cls(*args)

    def _check(self, login, password):
        ok = self.user is not None and login == self.user and password == self.password
        return AuthResult(success=ok, handled=False, auth_data=LoginPassword(login, password) if ok else None)

    async def auth_PLAIN(self, server, args):
        if len(args) == 1:
            answer = await server.challenge_auth("")
            if not isinstance(answer, bytes):
                return AuthResult(success=False)
        else:
            try:
                answer = b64decode(args[1].encode(), validate=True)
            except ValueError:
                return AuthResult(success=False)
        parts = answer.split(b"\x00")
        if len(parts) != 3:
            return AuthResult(success=False)
        return self._check(parts[1], parts[2])

    async def auth_LOGIN(self, server, args):
        if len(args) == 1:
            login = await server.challenge_auth("Username:")
        else:
            try:
                login = b64decode(args[1].encode(), validate=True)
            except ValueError:
                return AuthResult(success=False)
        if not isinstance(login, bytes):
            return AuthResult(success=False)
        password = await server.challenge_auth("Password:")
        if not isinstance(password, bytes):
            return AuthResult(success=False)
        return self._check(login, password)

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if hostname.startswith("login-only."):
            responses = ["250-AUTH LOGIN" if r.startswith("250-AUTH ") else r for r in responses]
        return responses

    async def handle_DATA(self, server, session, envelope):
        content = envelope.original_content
        message = email.message_from_bytes(content, policy=email.policy.compat32)
        subject = message.get("Subject")
        decoded = None
        if subject is not None:
            # Unfolded first (RFC 5322: a line break before white space is no part of the value).
            subject = re.sub(r"\r?\n(?=[ \t])", "", subject)
            decoded = str(email.header.make_header(email.header.decode_header(subject)))
        # The body with its transfer encoding undone, as a mail reader shows it.
        payload = message.get_payload(decode=True) or b""
        body = payload.decode(message.get_content_charset() or "utf-8", "replace")
        login = session.login_data
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "ehlo": session.host_name,
            "login": login.decode("utf-8", "replace") if isinstance(login, bytes) else None,
            "tls": session.ssl is not None,
            "header_names": list(message.keys()),
            "subject": decoded,
            "body": body,
        }
        with self.lock:
            self.count += 1
            number = self.count
        base = os.path.join(self.spool, "%d" % number)
        with open(base + ".eml", "wb") as out:
            out.write(content)
        with open(base + ".json.tmp", "w", encoding="utf-8") as out:
            json.dump(record, out)
        os.rename(base + ".json.tmp", base + ".json")
        return "250 Message accepted for delivery"
