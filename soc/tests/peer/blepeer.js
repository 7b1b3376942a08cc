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
// GATT, its server (before advertising or connecting) and its client on the connection:
//   {"cmd": "gatt_db", "service": 65504, "chars": [{"uuid": 65505, "props": ["read"],
//    "value": "hex", "read": "open", "write": "open"}]}  a primary service of its own
//   {"cmd": "gatt_value", "uuid": 65505}              what its server holds now
//   {"cmd": "gatt_notify", "uuid": 65505, "value": "hex", "indicate": false}
//   {"cmd": "gatt_mtu"}                               exchanges the MTU (it asks for 517)
//   {"cmd": "gatt_discover"}                          services, characteristics, descriptors
//   {"cmd": "gatt_read", "handle": 12}                a value, long ones by Read Blob
//   {"cmd": "gatt_write", "handle": 12, "value": "hex", "mode": "req"}  or "cmd"
//   {"cmd": "gatt_subscribe", "handle": 12, "notify": true, "indicate": false}
// Events, one JSON object a line on standard output: ready, security_set (the security command
// is taken), report, connected, update_result,
// connection_update, param_request, disconnected, error, and of the security manager: smp
// (every event it emits, by name), passkey (the association model and the passkey shown),
// paired, pair_failed, encrypted; of GATT: value, notified, subscription, mtu, discovered,
// read, written, subscribed and change (a notification or indication it received, indications
// confirmed at once).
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

// ---- GATT --------------------------------------------------------------------------------

// 16-bit UUIDs of the Bluetooth base as numbers, others as they come.
function shortUuid(u)
{
    const m = /^0000([0-9A-F]{4})-0000-1000-8000-00805F9B34FB$/i.exec(u);
    return m ? parseInt(m[1], 16) : u;
}

const served = new Map();   // our server's characteristics by UUID
const remote = new Map();   // the connection's characteristics by value handle

function gattCommand(cmd)
{
    switch (cmd.cmd) {
        case 'gatt_db': {
            const chars = (cmd.chars || []).map((c) => {
                const ch = {uuid: c.uuid, properties: c.props || ['read'],
                            value: Buffer.from(c.value || '', 'hex')};
                if (c.read) ch.readPerm = c.read;
                if (c.write) ch.writePerm = c.write;
                if (c.max !== undefined) ch.maxLength = c.max;
                ch.onSubscriptionChange = (connection, notification, indication) => {
                    emit({event: 'subscription', uuid: c.uuid, notify: notification,
                          indicate: indication});
                };
                served.set(c.uuid, ch);
                return ch;
            });
            manager.gattDb.addServices([{uuid: cmd.service, characteristics: chars}]);
            emit({event: 'gatt_db', handles: chars.map((c) => c.uuid)});
            return true;
        }
        case 'gatt_value': {
            const ch = served.get(cmd.uuid);
            emit({event: 'value', uuid: cmd.uuid,
                  value: ch ? Buffer.from(ch.value).toString('hex') : null});
            return true;
        }
        case 'gatt_notify': {
            const ch = served.get(cmd.uuid);
            if (!conn || !ch) return emit({event: 'error', what: 'nothing to notify'}) || true;
            const value = Buffer.from(cmd.value || '', 'hex');
            const done = () => emit({event: 'notified', uuid: cmd.uuid});
            const sent = cmd.indicate ? ch.indicate(conn, value, done)
                                      : ch.notify(conn, value, undefined, done);
            if (sent === false) emit({event: 'error', what: 'not subscribed'});
            return true;
        }
        default:
            break;
    }
    if (!cmd.cmd.startsWith('gatt_')) return false;
    if (!conn) {
        emit({event: 'error', what: 'no connection'});
        return true;
    }
    const g = conn.gatt;
    switch (cmd.cmd) {
        case 'gatt_mtu':
            g.exchangeMtu(() => emit({event: 'mtu', mtu: g.currentMtu}));
            return true;
        case 'gatt_discover':
            // one "service" and one "char" event each, then "discovered" with the counts
            g.discoverAllPrimaryServices((services) => {
                let left = services.length, nchars = 0;
                const finish = () => {
                    if (--left <= 0) emit({event: 'discovered', services: services.length,
                                           chars: nchars});
                };
                if (left === 0) return finish();
                services.forEach((s) => {
                    emit({event: 'service', uuid: shortUuid(s.uuid), start: s.startHandle,
                          end: s.endHandle});
                    s.discoverCharacteristics((chars) => {
                        let cleft = chars.length;
                        if (cleft === 0) return finish();
                        chars.forEach((c) => {
                            remote.set(c.valueHandle, c);
                            c.on('change', (value, isIndication, confirm) => {
                                emit({event: 'change', handle: c.valueHandle,
                                      value: value.toString('hex'), indication: isIndication});
                                if (isIndication && typeof confirm === 'function') confirm();
                            });
                            c.discoverDescriptors((descs) => {
                                ++nchars;
                                emit({event: 'char', uuid: shortUuid(c.uuid),
                                      decl: c.declarationHandle, handle: c.valueHandle,
                                      props: Object.keys(c.properties)
                                                 .filter((k) => c.properties[k]).join(','),
                                      descs: descs.map((d) => d.handle + ':' + shortUuid(d.uuid))
                                                 .join(',')});
                                if (--cleft === 0) finish();
                            });
                        });
                    });
                });
            });
            return true;
        case 'gatt_read': {
            const c = remote.get(cmd.handle);
            if (!c) return emit({event: 'error', what: 'unknown handle ' + cmd.handle}) || true;
            c.read((err, value) => emit({event: 'read', handle: cmd.handle, err: err,
                                         value: value ? value.toString('hex') : null}));
            return true;
        }
        case 'gatt_write': {
            const c = remote.get(cmd.handle);
            if (!c) return emit({event: 'error', what: 'unknown handle ' + cmd.handle}) || true;
            const value = Buffer.from(cmd.value || '', 'hex');
            if (cmd.mode === 'cmd')
                c.writeWithoutResponse(value, () => emit({event: 'written', handle: cmd.handle,
                                                          err: 0}));
            else
                c.write(value, (err) => emit({event: 'written', handle: cmd.handle, err: err}));
            return true;
        }
        case 'gatt_subscribe': {
            const c = remote.get(cmd.handle);
            if (!c) return emit({event: 'error', what: 'unknown handle ' + cmd.handle}) || true;
            c.writeCCCD(!!cmd.notify, !!cmd.indicate,
                        (err) => emit({event: 'subscribed', handle: cmd.handle, err: err}));
            return true;
        }
        default:
            return false;
    }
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
            if (!gattCommand(cmd)) emit({event: 'error', what: 'unknown command ' + cmd.cmd});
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
