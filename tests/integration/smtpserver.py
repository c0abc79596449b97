#!/usr/bin/python3
"""A mail submission server for the tests, on Debian's aiosmtpd.

usage: smtpserver.py FOLDER USER PASSWORD

Makes a self-signed certificate for 127.0.0.1 in FOLDER (cert.pem, which the
client trusts as its authority), then listens on two free loopback ports:
one that requires STARTTLS and one that speaks TLS from the first byte. Both
require AUTH with USER and PASSWORD. Every delivered message is written to
FOLDER as N.eml. Prints "starttls PORT" and "smtps PORT", then serves until
it is killed.
"""

import asyncio
import os
import ssl
import subprocess
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Folder:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        path = os.path.join(self.folder, "%d.eml" % self.count)
        with open(path + ".part", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        # Whole files only: the test reads the folder while we write.
        os.rename(path + ".part", path)
        return "250 OK"


def make_certificate(folder):
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
         "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
         "-keyout", key, "-out", cert],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    return context


def main():
    folder, user, password = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()
    context = make_certificate(folder)
    handler = Folder(folder)

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and \
            auth_data.login == user and auth_data.password == password
        return AuthResult(success=ok, handled=False)

    def starttls():
        return SMTP(handler, hostname="127.0.0.1", tls_context=context, require_starttls=True,
                    auth_required=True, authenticator=authenticator)

    def smtps():
        # Already encrypted, so AUTH need not wait for STARTTLS.
        return SMTP(handler, hostname="127.0.0.1", auth_required=True, auth_require_tls=False,
                    authenticator=authenticator)

    loop = asyncio.new_event_loop()
    plain = loop.run_until_complete(loop.create_server(starttls, "127.0.0.1", 0))
    wrapped = loop.run_until_complete(loop.create_server(smtps, "127.0.0.1", 0, ssl=context))
    print("starttls %d" % plain.sockets[0].getsockname()[1])
    print("smtps %d" % wrapped.sockets[0].getsockname()[1], flush=True)
    loop.run_forever()


if __name__ == "__main__":
    main()
