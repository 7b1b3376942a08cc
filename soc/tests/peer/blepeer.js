// The independent BLE host of the two-role tests: ble-host on the far controller of the test's
// controller pair, reached over a Unix socket that carries H4.
//
//   node blepeer.js SOCKET_PATH [BOND_FOLDER]
//
// Bonds and the GATT cache go to a fresh folder of the run, or to BOND_FOLDER when given (made
// when missing), where a later run finds them again.
//
// Commands, one JSON object a line on standard input:
//   {"cmd": "advertise", "data": "020106"}            advertising data in hex, then advertise
//   {"cmd": "scan"}                                   active scan; each report is an event
//   {"cmd": "connect", "address": "11:22:33:44:55:66", "type": "public"}
//   {"cmd": "update", "min": 24, "max": 40, "latency": 0, "timeout": 500}
//   {"cmd": "disconnect", "reason": 19}
//   {"cmd": "security", "io": 3, "mitm": false, "sc": true, "bond": true}
//                                                     how it answers and asks for pairing
//   {"cmd": "pair"}                                   sends a Pairing Request
//   {"cmd": "passkey", "value": 123456}               the passkey its user types
//   {"cmd": "encrypt"}                                starts encryption with its stored key
//   {"cmd": "quit"}                                   ends once its pending writes are done
// Events, one JSON object a line on standard output: ready, security_set (the security command
// is taken), report, connected, update_result,
// connection_update, param_request, disconnected, error, and of the security manager: smp
// (every event it emits, by name), passkey (the association model and the passkey shown),
// paired, pair_failed, encrypted.
'use strict';

const net = require('net');
const os = require('os');
const fs = require('fs');
const path = require('path');
const readline = require('readline');
const EventEmitter = require('events');
const NodeBleHost = require('ble-host');

const BleManager = NodeBleHost.BleManager;

function emit(obj)
{
    process.stdout.write(JSON.stringify(obj) + '\n');
}

// H4 over the stream socket, one packet per 'data' event.
class H4Transport extends EventEmitter {
    constructor(sock)
    {
        super();
        this.sock = sock;
        this.rx = Buffer.alloc(0);
        sock.on('data', (chunk) => {
            this.rx = Buffer.concat([this.rx, chunk]);
            for (;;) {
                const n = this.packetLength(this.rx);
                if (n === 0 || this.rx.length < n) break;
                const pkt = this.rx.subarray(0, n);
                this.rx = this.rx.subarray(n);
                this.emit('data', Buffer.from(pkt));
            }
        });
        sock.on('close', () => this.emit('close'));
    }

    packetLength(b)
    {
        if (b.length < 1) return 0;
        switch (b[0]) {
            case 0x04:  // event
                return b.length < 3 ? 0 : 3 + b[2];
            case 0x02:  // ACL
                return b.length < 5 ? 0 : 5 + b.readUInt16LE(3);
            default:
                emit({event: 'error', what: 'unknown packet type ' + b[0]});
                return 1;
        }
    }

    write(buf)
    {
        this.sock.write(buf);
    }
}

const socketPath = path.resolve(process.argv[2]);
// bonds and the GATT cache go to a fresh folder of this run, or to the one given
let work;
if (process.argv[3]) {
    work = path.resolve(process.argv[3]);
    fs.mkdirSync(work, {recursive: true});
} else {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'blepeer-'));
}
process.chdir(work);

const sock = net.createConnection(socketPath);
sock.on('error', (e) => {
    emit({event: 'error', what: String(e)});
    process.exit(2);
});

let manager = null;
let conn = null;
let security = {io: 3, mitm: false, sc: true, bond: true};
let passkeyCallback = null;

function features()
{
    return {ioCap: security.io, bondingFlags: security.bond ? 1 : 0, mitm: security.mitm,
            sc: security.sc, keypress: false};
}

function hexOf(v)
{
    return Buffer.isBuffer(v) ? v.toString('hex') : v;
}

function watchSmp(c)
{
    const smp = c.smp;
    const emitOriginal = smp.emit.bind(smp);
    smp.emit = (name, ...args) => {
        const shown = args.filter((a) => typeof a !== 'function')
                          .map((a) => (a && typeof a === 'object' && !Buffer.isBuffer(a))
                                          ? JSON.stringify(a, (k, v) => hexOf(v)) : hexOf(a));
        emit({event: 'smp', name: name, args: shown});
        return emitOriginal(name, ...args);
    };
    smp.on('pairingRequest', (req, callback) => {
        if (typeof callback === 'function') callback(features());
    });
    smp.on('passkeyExchange', (model, passkey, callback) => {
        emit({event: 'passkey', model: model, passkey: passkey});
        passkeyCallback = typeof callback === 'function' ? callback : null;
        // the side that shows the passkey goes on at once; the other waits for its user
        const shows = passkey !== undefined && passkey !== null &&
                      model !== NodeBleHost.AssociationModels.NUMERIC_COMPARISON;
        if (shows && passkeyCallback) {
            passkeyCallback();
            passkeyCallback = null;
        }
    });
    smp.on('pairingComplete', (result) => {
        emit({event: 'paired', sc: result && result.sc, mitm: result && result.mitm,
              bond: result && result.bond});
    });
    smp.on('pairingFail', (reason, remote) => {
        emit({event: 'pair_failed', reason: reason, remote: !!remote});
    });
    smp.on('encrypt', (status, level) => {
        emit({event: 'encrypted', status: status, level: JSON.stringify(level)});
    });
}

function watch(c)
{
    conn = c;
    watchSmp(c);
    emit({event: 'connected', address: c.peerAddress, type: c.peerAddressType});
    c.on('disconnect', (reason) => {
        emit({event: 'disconnected', reason: reason});
        conn = null;
    });
    c.on('connectionUpdate', (interval, latency, timeout) => {
        emit({event: 'connection_update', interval: interval, latency: latency, timeout: timeout});
    });
    c.on('updateConnParamsRequest', (params, callback) => {
        emit({event: 'param_request', min: params.connIntervalMin, max: params.connIntervalMax});
        callback(true);
        c.updateConnParams(params);
    });
}

function run(cmd)
{
    switch (cmd.cmd) {
        case 'advertise':
            manager.setAdvertisingData(Buffer.from(cmd.data || '020106', 'hex'), () => {
                manager.startAdvertising({}, (status, c) => {
                    if (status !== 0) emit({event: 'error', what: 'advertising ' + status});
                    else if (c) watch(c);
                });
                emit({event: 'advertising'});
            });
            break;
        case 'scan': {
            const scanner = manager.startScan({activeScan: true});
            scanner.on('report', (r) => {
                // the advertising data as it came, AD structure by structure
                const data = Buffer.concat((r.rawDataItems || []).map(
                    (d) => Buffer.concat([Buffer.from([d.data.length + 1, d.type]), d.data])));
                emit({event: 'report', address: r.address, type: r.addressType,
                      connectable: r.connectable, data: data.toString('hex')});
            });
            break;
        }
        case 'connect':
            manager.connect(cmd.type || 'public', cmd.address, {}, (c) => watch(c));
            break;
        case 'update':
            if (!conn) return emit({event: 'error', what: 'no connection'});
            conn.updateConnParams({connIntervalMin: cmd.min, connIntervalMax: cmd.max,
                                   connLatency: cmd.latency, supervisionTimeout: cmd.timeout},
                                  (status) => emit({event: 'update_result', status: status}));
            break;
        case 'disconnect':
            if (!conn) return emit({event: 'error', what: 'no connection'});
            conn.disconnect(cmd.reason);
            break;
        case 'security':
            security = Object.assign(security, cmd);
            // taken: a pairing that starts after this line answers with it
            emit({event: 'security_set'});
            break;
        case 'pair':
            if (!conn) return emit({event: 'error', what: 'no connection'});
            conn.smp.sendPairingRequest(features());
            break;
        case 'passkey':
            if (!passkeyCallback) return emit({event: 'error', what: 'no passkey asked'});
            passkeyCallback(cmd.value);
            passkeyCallback = null;
            break;
        case 'encrypt':
            if (!conn) return emit({event: 'error', what: 'no connection'});
            emit({event: 'encrypt_started', result: String(conn.smp.startEncryption())});
            break;
        case 'quit':
            // ends once what is pending (the bond files among it) is done, at the latest soon
            sock.destroy();
            process.stdin.pause();
            setTimeout(() => process.exit(0), 2000).unref();
            break;
        default:
            emit({event: 'error', what: 'unknown command ' + cmd.cmd});
    }
}

sock.on('connect', () => {
    BleManager.create(new H4Transport(sock), {}, (err, m) => {
        if (err) {
            emit({event: 'error', what: String(err)});
            process.exit(3);
        }
        manager = m;
        emit({event: 'ready'});
        readline.createInterface({input: process.stdin}).on('line', (line) => {
            if (line.trim() !== '') run(JSON.parse(line));
        });
    });
});

process.stdin.on('end', () => process.exit(0));
