"""SMTP server with implicit TLS for the delivery tests.

Listens on 127.0.0.1 on a port the OS picks and prints that port on the first line of its
output. Every message received is written to OUT_DIR as one JSON file: the envelope, the login
used (if any) and the raw message in Base64. The login "clinic" / "s3cret" is the only one
accepted. With a fourth argument "hang" it completes the TLS handshake of each connection and
then says nothing at all, not even its greeting.
"""
import asyncio
import base64
import email
import email.policy
import json
import os
import socket
import ssl
import sys
import threading

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def exit_with_parent():
    """Ends the server when the test process that started it is gone (its input closes)."""
    def watch():
        sys.stdin.buffer.read()
        os._exit(0)
    threading.Thread(target=watch, daemon=True).start()


class Recorder:
    def __init__(self, out_dir):
        self.out_dir = out_dir
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        login = None
        if session.authenticated and isinstance(session.auth_data, LoginPassword):
            login = session.auth_data.login.decode()
        raw = envelope.original_content or envelope.content
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        parts = []
        for part in msg.walk():
            if part.is_multipart():
                continue
            parts.append({
                "type": part.get_content_type(),
                "charset": part.get_content_charset(),
                "filename": part.get_filename(),
                "disposition": part.get_content_disposition(),
                "data": base64.b64encode(part.get_payload(decode=True) or b"").decode(),
            })
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "login": login,
            "content_type": msg.get_content_type(),
            "headers": [[k, str(v)] for k, v in msg.items()],
            "parts": parts,
            "content": base64.b64encode(raw).decode(),
        }
        path = os.path.join(self.out_dir, "mail-%03d.json" % self.count)
        with open(path + ".tmp", "w") as f:
            json.dump(record, f)
        os.replace(path + ".tmp", path)
        return "250 OK"


def authenticator(server, session, envelope, mechanism, auth_data):
    if isinstance(auth_data, LoginPassword) and auth_data.login == b"clinic" and auth_data.password == b"s3cret":
        return AuthResult(success=True, auth_data=auth_data)
    # handled=False makes the server answer the failure instead of leaving the client waiting.
    return AuthResult(success=False, handled=False)


def main():
    exit_with_parent()
    cert, key, out_dir = sys.argv[1:4]
    hang = len(sys.argv) > 4 and sys.argv[4] == "hang"
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(cert, key)
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind(("127.0.0.1", 0))
    loop = asyncio.new_event_loop()
    recorder = Recorder(out_dir)

    def factory():
        if hang:
            return asyncio.Protocol()
        return SMTP(recorder, hostname="mail.test", authenticator=authenticator, auth_require_tls=False)

    server = loop.run_until_complete(loop.create_server(factory, sock=sock, ssl=ctx))
    print(sock.getsockname()[1], flush=True)
    try:
        loop.run_forever()
    finally:
        server.close()


if __name__ == "__main__":
    main()
