#!/usr/bin/python3
# An SMTP server on 127.0.0.1 for the mail sender's tests: every message it takes becomes one
# JSON line in --out (envelope, decoded subject, attachments, the login mechanism used).
import argparse
import base64
import email
import email.policy
import json
import socket
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

parser = argparse.ArgumentParser()
parser.add_argument("--out", required=True)
parser.add_argument("--user", default="dovrin")
parser.add_argument("--password", default="")
parser.add_argument("--refuse-auth", action="store_true")
parser.add_argument("--cert")
parser.add_argument("--key")
parser.add_argument("--host", default="127.0.0.1")
parser.add_argument("--envelope-only", action="store_true")
parser.add_argument("--refuse-rcpt", default="", help="answer 550 to this recipient")
args = parser.parse_args()

logins = []


def write(path, record):
    with open(path, "a") as f:
        f.write(json.dumps(record) + "\n")


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (not args.refuse_auth and isinstance(auth_data, LoginPassword)
          and auth_data.login.decode() == args.user
          and auth_data.password.decode() == args.password)
    logins.append(mechanism)
    write(args.out + ".auth", {"mechanism": mechanism, "ok": ok})
    return AuthResult(success=ok, handled=False)


class Handler:
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if args.refuse_rcpt and address.lower() == args.refuse_rcpt.lower():
            return "550 5.1.1 <%s>: Recipient address rejected: no such user" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content or envelope.content
        if args.envelope_only:
            write(args.out, {"from": envelope.mail_from, "to": envelope.rcpt_tos, "size": len(raw)})
            return "250 OK"
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        attachments = []
        for part in msg.iter_attachments():
            attachments.append({"name": part.get_filename(),
                                "data": base64.b64encode(part.get_content()).decode()})
        body = msg.get_body(preferencelist=("plain",))
        write(args.out, {
            "from": envelope.mail_from,
            "to": envelope.rcpt_tos,
            "subject": str(msg["subject"]),
            "subjects": len(msg.get_all("subject") or []),
            "bcc": msg.get_all("bcc") or [],
            "body": body.get_content() if body else "",
            "attachments": attachments,
            "login": logins[-1] if logins else None,
            "tls": session.ssl is not None,
            "raw": base64.b64encode(raw).decode(),
        })
        return "250 OK"


sock = socket.socket()
sock.bind((args.host, 0))
port = sock.getsockname()[1]
sock.close()
options = dict(hostname=args.host, port=port, authenticator=authenticator,
               auth_exclude_mechanism=["PLAIN"])
if args.cert:
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    options.update(tls_context=context, require_starttls=True, auth_require_tls=True)
else:
    options.update(auth_require_tls=False)
controller = Controller(Handler(), **options)
controller.start()
print("PORT", port, flush=True)
try:
    sys.stdin.read()  # until the test closes our input
finally:
    controller.stop()
