#!/usr/bin/python3
"""The GStreamer RTSP server in RECORD mode over TLS on 127.0.0.1, for the recording client.

    rtsp_record_server.py CERT KEY OUTPUT [MOUNT]

It takes G.711 u-law (PCMU) at MOUNT (default /rec) into a WAV file. It prints "ready PORT"
once it listens, "session ID" for each session it hands out and "request METHOD SESSION" for
each request it has accepted, with the Session header the request carried ("-" for none), then
runs until it is stopped. A request for a session the server does not know is answered 454 and
never accepted.
"""

import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import Gio, GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

METHODS = ["options", "announce", "setup", "record", "get-parameter", "teardown"]


def main():
    cert, key, output = sys.argv[1:4]
    mount = sys.argv[4] if len(sys.argv) > 4 else "/rec"
    Gst.init(None)

    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")

    # TLS on every connection; anyone may record
    auth = GstRtspServer.RTSPAuth()
    auth.set_tls_certificate(Gio.TlsCertificate.new_from_files(cert, key))
    token = GstRtspServer.RTSPToken.new()
    token.set_string("media.factory.role", "anonymous")
    auth.set_default_token(token)
    server.set_auth(auth)

    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_transport_mode(GstRtspServer.RTSPTransportMode.RECORD)
    factory.set_launch(
        "( rtppcmudepay name=depay0 ! mulawdec ! wavenc ! filesink location=%s )" % output)
    factory.add_role_from_structure(Gst.Structure.new_from_string(
        "anonymous, media.factory.access=(boolean)true, media.factory.construct=(boolean)true"))
    server.get_mount_points().add_factory(mount, factory)

    def on_client(_server, client):
        def logger(name):
            def log(_client, ctx):
                res, session = ctx.request.get_header(GstRtsp.RTSPHeaderField.SESSION, 0)
                if res != GstRtsp.RTSPResult.OK:
                    session = "-"
                print("request", name, session, flush=True)
            return log
        for name in METHODS:
            client.connect(name + "-request", logger(name))
        client.connect("new-session",
                       lambda _c, s: print("session", s.get_sessionid(), flush=True))

    server.connect("client-connected", on_client)
    server.attach(None)
    print("ready", server.get_bound_port(), flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
