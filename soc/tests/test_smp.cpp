// The security manager on a started stack against the fake controller, whose far side plays a
// scripted SMP peer: legacy pairing and LE Secure Connections in both roles and with each
// association method, the keys each side ends with compared, the controller's LE Encrypt
// computing c1 and s1 from the security manager's own inputs, the crypto queue shared by two
// links, the method table, the refusals, the time-out and the PDUs of a bad peer.
//
// The peer computes its side with the crypto toolbox (tested on its own against the Core
// Specification's sample data and python3-cryptography); the upper layer is a small answering
// machine over the interface's upward messages with a key table of its own.

#include <fstream>
#include <iterator>
#include <map>

#include "blehost_sm.h"
#include "bt_crypto.h"
#include "bt_snoop.h"
#include "bt_stack.h"
#include "btif_glue.h"
#include "hci_fixture.h"
#include "os_sim.h"
#include "sm_upper.h"

using namespace soctest;

namespace {

const Addr kPeer = {0x06, 0x05, 0x04, 0x03, 0x02, 0x01};  // 01:02:03:04:05:06
const char* const kPeerText = "01:02:03:04:05:06";
constexpr uint16_t kHandle = 0x0040;

// A value written most significant byte first, as the Bluetooth Core Specification prints it,
// in the order SMP carries it.
Bytes lsb(const std::string& msb_hex)
{
    Bytes b;
    for (size_t i = 0; i + 1 < msb_hex.size(); i += 2)
        b.insert(b.begin(), uint8_t(std::stoul(msb_hex.substr(i, 2), nullptr, 16)));
    return b;
}

Bytes sub(const Bytes& b, size_t from, size_t n)
{
    return Bytes(b.begin() + long(from), b.begin() + long(from + n));
}

// AES-128 on values least significant byte first
Bytes e(const Bytes& key, const Bytes& plain)
{
    uint8_t k[16], p[16], out[16];
    for (int i = 0; i < 16; ++i) {
        k[i] = key[15 - i];
        p[i] = plain[15 - i];
    }
    EXPECT_TRUE(aes128_ecb_encrypt(p, k, out));
    Bytes r(16);
    for (int i = 0; i < 16; ++i) r[i] = out[15 - i];
    return r;
}

Bytes xor16(Bytes a, const Bytes& b)
{
    for (int i = 0; i < 16; ++i) a[i] ^= b[i];
    return a;
}

Bytes c1(const Bytes& k, const Bytes& r, const Bytes& preq, const Bytes& pres, uint8_t iat,
         uint8_t rat, const Bytes& ia, const Bytes& ra)
{
    const Bytes p1 = cat({{iat, rat}, preq, pres});
    const Bytes p2 = cat({ra, ia, {0, 0, 0, 0}});
    return e(k, xor16(e(k, xor16(r, p1)), p2));
}

// s1(k, r1, r2) = e(k, r1' || r2'), r1' the most significant half
Bytes s1(const Bytes& k, const Bytes& r1, const Bytes& r2)
{
    return e(k, cat({sub(r2, 0, 8), sub(r1, 0, 8)}));
}

Bytes f4(const Bytes& u, const Bytes& v, const Bytes& x, uint8_t z)
{
    Bytes out(16);
    EXPECT_TRUE(bt_crypto_f4(u.data(), v.data(), x.data(), z, out.data()));
    return out;
}

// The far side's Security Manager, driven by the PDUs the host sends it.
class Peer {
   public:
    fakectl::FakeController* ctl = nullptr;
    bool central = true;  // the peer's role
    bool sc = false;
    enum Method { kJustWorks, kNumeric, kPasskey } method = kJustWorks;
    uint8_t io = 3, oob = 0, auth = 0x01, max_key = 16, idist = 0, rdist = 0;
    Bytes tk = Bytes(16, 0);  // legacy
    uint32_t passkey = 0;     // SC passkey entry
    Bytes host_addr;          // the host's address and type as the air shows them
    uint8_t host_type = 0;
    Bytes my_addr = Bytes(kPeer.begin(), kPeer.end());
    uint8_t my_type = 0;
    bool corrupt_check = false;  // sends a wrong DHKey check
    bool silent = false;         // records the host's PDUs and answers none
    Bytes reflect;               // sends this as its public key

    // what happened
    std::vector<Bytes> rx;  // the host's PDUs
    uint8_t host_failed = 0;
    uint8_t peer_failed = 0;
    Bytes stk, ltk, mackey, dhkey;
    uint32_t compare = 0;          // the numeric comparison value
    std::map<uint8_t, Bytes> got;  // key PDUs from the host by opcode
    bool keys_sent = false;
    Bytes my_ltk = lsb("00112233445566778899aabbccddeeff"), my_irk = Bytes(16, 0x1D),
          my_csrk = Bytes(16, 0xC5);
    Bytes my_rand_ediv = {1, 2, 3, 4, 5, 6, 7, 8, 0x34, 0x12};

    void start()
    {
        make_keys();
        if (central) {
            preq = {0x01, io, oob, uint8_t(auth | (sc ? 0x08 : 0)), max_key, idist, rdist};
            send(preq);
        }
    }

    void on_pdu(const Bytes& p)
    {
        rx.push_back(p);
        if (p.empty() || silent) return;
        if (pk.empty()) make_keys();
        switch (p[0]) {
            case 0x01:  // the host as central
                preq = p;
                pres = {0x02,
                        io,
                        oob,
                        uint8_t(auth | (sc ? 0x08 : 0)),
                        max_key,
                        uint8_t(idist & p[5]),
                        uint8_t(rdist & p[6])};
                send(pres);
                break;
            case 0x02:
                pres = p;
                if (sc)
                    send(cat({{0x0C}, reflect.empty() ? pk : reflect}));
                else
                    send(cat({{0x03}, legacy_cfm(nonce())}));
                break;
            case 0x03:
                peer_cfm = sub(p, 1, 16);
                if (!sc && central) {
                    send(cat({{0x04}, nonce()}));
                } else if (!sc) {
                    send(cat({{0x03}, legacy_cfm(nonce())}));
                } else if (central) {
                    send(cat({{0x04}, nonce()}));
                } else {  // passkey round at the peer peripheral
                    send(cat({{0x03}, f4(pk, host_pk, nonce(), bit())}));
                }
                break;
            case 0x04:
                peer_rand = sub(p, 1, 16);
                if (sc)
                    sc_random();
                else
                    legacy_random();
                break;
            case 0x05:
                host_failed = p.size() > 1 ? p[1] : 0xFF;
                break;
            case 0x0C:
                host_pk = sub(p, 1, 64);
                ASSERT_TRUE(ecdh_shared_secret(host_pk.data(), sk.data(), dh));
                dhkey.assign(dh, dh + 32);
                if (!central) {
                    send(cat({{0x0C}, reflect.empty() ? pk : reflect}));
                    if (method != kPasskey) send(cat({{0x03}, f4(pk, host_pk, nonce(), 0)}));
                } else if (method == kPasskey) {
                    round_ = 0;
                    next_nonce();
                    send(cat({{0x03}, f4(pk, host_pk, nonce(), bit())}));
                }
                break;
            case 0x0D:
                dhkey_check(sub(p, 1, 16));
                break;
            default:
                got[p[0]] = p;
                break;
        }
    }

    // The peer's keys go out once the link is encrypted: the peripheral's first, the
    // central's after all the peripheral's arrived.
    void poll()
    {
        if (keys_sent || !ctl->encrypted(kHandle) || peer_failed) return;
        if (central) {
            for (uint8_t op : expected(uint8_t(rdist_agreed() & (sc ? 0x06 : 0x07))))
                if (got.count(op) == 0) return;
        }
        keys_sent = true;
        const uint8_t d = central ? idist_agreed() : rdist_agreed();
        if ((d & 1) && !sc) {  // an SC pairing's LTK is its own
            send(cat({{0x06}, my_ltk}));
            send(cat({{0x07}, my_rand_ediv}));
        }
        if (d & 2) {
            send(cat({{0x08}, my_irk}));
            send(cat({{0x09, 0x00}, my_addr}));
        }
        if (d & 4) send(cat({{0x0A}, my_csrk}));
    }

    uint8_t idist_agreed() const { return pres.size() == 7 ? pres[5] : 0; }
    uint8_t rdist_agreed() const { return pres.size() == 7 ? pres[6] : 0; }
    static std::vector<uint8_t> expected(uint8_t d)
    {
        std::vector<uint8_t> v;
        if (d & 1) v.insert(v.end(), {0x06, 0x07});
        if (d & 2) v.insert(v.end(), {0x08, 0x09});
        if (d & 4) v.push_back(0x0A);
        return v;
    }

    Bytes preq, pres, pk, sk;

   private:
    Bytes peer_cfm, peer_rand, host_pk;
    uint8_t dh[32] = {};
    uint8_t round_ = 0;
    uint8_t nonce_seed_ = 0x40;

    void send(const Bytes& pdu) { ctl->peer_send(kHandle, 0x0006, pdu); }

    void fail(uint8_t reason)
    {
        peer_failed = reason;
        send({0x05, reason});
    }

    void make_keys()
    {
        Bytes r(32);
        for (size_t i = 0; i < r.size(); ++i) r[i] = uint8_t(0x31 + i);
        pk.resize(64);
        sk.resize(32);
        ASSERT_TRUE(ecc_make_key(pk.data(), sk.data(), r.data()));
    }

    Bytes nonce() const { return Bytes(16, nonce_seed_); }
    void next_nonce() { ++nonce_seed_; }
    uint8_t bit() const { return uint8_t(0x80 | ((passkey >> round_) & 1)); }

    const Bytes& ia() const { return central ? my_addr : host_addr; }
    const Bytes& ra() const { return central ? host_addr : my_addr; }
    uint8_t iat() const { return central ? my_type : host_type; }
    uint8_t rat() const { return central ? host_type : my_type; }
    Bytes a7() const { return cat({ia(), {iat()}}); }
    Bytes b7() const { return cat({ra(), {rat()}}); }

    uint8_t key_size() const
    {
        const uint8_t other = central ? pres[4] : preq[4];
        return std::min(max_key, other);
    }

    Bytes legacy_cfm(const Bytes& r) const
    {
        if (preq.size() != 7 || pres.size() != 7) return Bytes(16, 0);  // out of turn
        return c1(tk, r, preq, pres, iat(), rat(), ia(), ra());
    }

    void legacy_random()
    {
        if (legacy_cfm(peer_rand) != peer_cfm) return fail(0x04);
        const Bytes mrand = central ? nonce() : peer_rand;
        const Bytes srand = central ? peer_rand : nonce();
        if (!central) send(cat({{0x04}, nonce()}));
        stk = s1(tk, srand, mrand);
        for (size_t i = key_size(); i < 16; ++i) stk[i] = 0;
        ctl->peer_ltk[kHandle] = stk;
        if (central) ctl->start_encryption(kHandle, Bytes(8, 0), 0);
    }

    void sc_random()
    {
        if (method == kPasskey) {
            // Cai or Cbi of this round
            const Bytes want =
                central ? f4(host_pk, pk, peer_rand, bit()) : f4(host_pk, pk, peer_rand, bit());
            if (want != peer_cfm) return fail(0x04);
            if (!central) send(cat({{0x04}, nonce()}));
            if (++round_ < 20) {
                next_nonce();
                if (central) send(cat({{0x03}, f4(pk, host_pk, nonce(), bit())}));
                return;
            }
            --round_;
        } else if (central) {
            if (f4(host_pk, pk, peer_rand, 0) != peer_cfm) return fail(0x04);
        } else {
            send(cat({{0x04}, nonce()}));
        }
        const Bytes na = central ? nonce() : peer_rand;
        const Bytes nb = central ? peer_rand : nonce();
        mackey.assign(16, 0);
        ltk.assign(16, 0);
        const Bytes a = a7(), b = b7();
        ASSERT_TRUE(bt_crypto_f5(dhkey.data(), na.data(), nb.data(), a.data(), b.data(),
                                 mackey.data(), ltk.data()));
        uint32_t v = 0;
        const Bytes pka = central ? pk : host_pk, pkb = central ? host_pk : pk;
        ASSERT_TRUE(bt_crypto_g2(pka.data(), pkb.data(), na.data(), nb.data(), &v));
        compare = v % 1000000u;
        if (central) send(cat({{0x0D}, check(true, true)}));
    }

    Bytes check(bool of_initiator, bool sending = false) const
    {
        const Bytes na = central ? nonce() : peer_rand;
        const Bytes nb = central ? peer_rand : nonce();
        Bytes r(16, 0);
        if (method == kPasskey) {
            r[0] = uint8_t(passkey);
            r[1] = uint8_t(passkey >> 8);
            r[2] = uint8_t(passkey >> 16);
        }
        const Bytes& pdu = of_initiator ? preq : pres;
        const uint8_t io_cap[3] = {pdu[1], pdu[2], pdu[3]};
        const Bytes a = a7(), b = b7();
        Bytes out(16);
        EXPECT_TRUE(bt_crypto_f6(mackey.data(), (of_initiator ? na : nb).data(),
                                 (of_initiator ? nb : na).data(), r.data(), io_cap,
                                 (of_initiator ? a : b).data(), (of_initiator ? b : a).data(),
                                 out.data()));
        if (corrupt_check && sending) out[0] ^= 1;
        return out;
    }

    void dhkey_check(const Bytes& value)
    {
        if (value != check(!central)) return fail(0x0B);
        Bytes k = ltk;
        for (size_t i = key_size(); i < 16; ++i) k[i] = 0;
        ctl->peer_ltk[kHandle] = k;
        if (central)
            ctl->start_encryption(kHandle, Bytes(8, 0), 0);
        else
            send(cat({{0x0D}, check(false, true)}));
    }
};

class Smp : public HciTest {
   protected:
    Peer peer;
    smupper::Upper app;

    void TearDown() override
    {
        bt_stack_reset();
        HciTest::TearDown();
    }

    void start(bool host_central)
    {
        os_sim_set_stepped(true);
        ctl = std::make_unique<fakectl::FakeController>(ctl_cfg);
        if (!capture.empty()) {
            ASSERT_TRUE(bt_snoop_start(capture.c_str()));
        }
        ASSERT_TRUE(bt_stack_start());
        pump();
        ASSERT_EQ(hci.state, HCI_STATE_READY);
        ASSERT_TRUE(btif_register_req(upper::on_up_msg));
        pump();
        // the links come from HCI commands of the test, not through the interface's requests
        upper::state.accept_links = false;
        btif_le_set_adv_own_addr_type(0);
        btif_le_set_initiator_own_addr_type(0);
        peer.ctl = ctl.get();
        peer.central = !host_central;
        peer.host_addr = Bytes(ctl_cfg.bd_addr.begin(), ctl_cfg.bd_addr.end());
        ctl->on_frame = [this](uint16_t h, const Bytes& f) {
            if (h == kHandle && f.size() >= 4 && f[2] == 6 && f[3] == 0)
                peer.on_pdu(sub(f, 4, f.size() - 4));
        };
        if (host_central) {
            ASSERT_TRUE(hci_cmd_le_create_conn(0x0060, 0x0030, 0, 0, kPeer.data(), 0, 0x0018,
                                               0x0028, 0, 0x01F4, 0, 0));
            pump();
            ctl->accept_connection(kHandle);
        } else {
            ctl->connect_peripheral(kHandle, kPeer, 0);
        }
        pump();
        ASSERT_NE(btif_link_up(kHandle, kPeer), nullptr);
        ASSERT_NE(link(), nullptr);
        upper::state.calls.clear();
    }

    // Security as the upper layer configures it (io: 0-4, pairable, OOB data present).
    void configure(uint16_t flags, uint8_t io, bool oob = false, bool pairable = true)
    {
        ASSERT_TRUE(btif_pairable_mode_set_req(pairable, flags, io, oob, 0));
        run();
    }

    static sm_link_t* link() { return sm_find_link_by_handle(kHandle); }

    // Runs stack, controller, peer and upper layer until nothing moves.
    void run()
    {
        for (int i = 0; i < 400; ++i) {
            pump();
            const size_t n = upper::state.events.size();
            peer.poll();
            const bool answered = app.serve();
            pump();
            if (!answered && n == upper::state.events.size() && !ctl->acl_waiting()) return;
        }
        ADD_FAILURE() << "the pairing never came to rest";
    }

    // The upper layer asks to secure the link (the central host starts pairing).
    void secure(uint16_t requirements = 0)
    {
        sm_le_authen_req(kPeer.data(), 0, requirements, 0);
        run();
    }

    // What the security manager reported to GATT, as GATT traces it (never empty: a line of
    // "none" when nothing came).
    static std::vector<std::string> status_calls()
    {
        std::vector<std::string> out;
        for (const auto& l : trace_lines())
            if (l.rfind("gatt_handle_security_status: ", 0) == 0) out.push_back(l);
        if (out.empty()) out.emplace_back("none");
        return out;
    }
    std::string completed(uint8_t key_type)
    {
        return fmt(
            "gatt_handle_security_status: addr %s, id 0x04, key size 16, key type 0x%02x, "
            "cause=0x0000",
            kPeerText, key_type);
    }
    std::string failed(uint16_t cause)
    {
        return fmt(
            "gatt_handle_security_status: addr %s, id 0x05, key size 0, key type 0x00, "
            "cause=0x%04x",
            kPeerText, cause);
    }
    // The Pairing Failed PDUs the host sent.
    std::vector<uint8_t> host_failures()
    {
        std::vector<uint8_t> v;
        for (const auto& p : peer.rx)
            if (p.size() == 2 && p[0] == 0x05) v.push_back(p[1]);
        return v;
    }
};

// ---- the security manager's own builders at the controller -------------------------------

TEST_F(Smp, C1AndS1OfTheCoreSpecificationThroughTheBuildersAndLeEncrypt)
{
    ASSERT_NO_FATAL_FAILURE(start(true));
    peer.silent = true;
    sm_link_t* l = link();
    ASSERT_NE(sm_alloc_smp_data(l), nullptr);
    // ia A1A2A3A4A5A6 (random) is ours as central, ra B1B2B3B4B5B6 (public) the peer's
    const Bytes ia = lsb("a1a2a3a4a5a6"), ra = lsb("b1b2b3b4b5b6");
    std::memcpy(l->local_bd, ia.data(), 6);
    l->local_addr_type = 1;
    std::memcpy(l->conn_bd, ra.data(), 6);
    l->conn_addr_type = 0;
    const Bytes preq = lsb("07071000000101"), pres = lsb("05000800000302");
    std::memcpy(l->p_smp->req, preq.data(), 7);
    std::memcpy(l->p_smp->rsp, pres.data(), 7);
    const Bytes r = lsb("5783D52156AD6F0E6388274EC6702EE0");
    std::memcpy(l->p_smp->p_keys->local_rand, r.data(), 16);
    l->p_smp->state |= SMP_REQ_SENT | SMP_RSP_RCVD;
    l->p_smp->key_size = 16;

    const size_t cmds = ctl->commands.size();
    uint8_t p1[16];
    sm_le_crypt_to_cfm_value1(l, p1, l->p_smp->p_keys->local_rand);
    l->crypt_state = SM_CRYPT_GEN_CONF_1;
    ASSERT_TRUE(sm_send_hci_le_encrypt(uint16_t(0x100 | l->index), l->p_smp->p_keys->tk, p1));
    pump();
    // two LE Encrypt, then the central's Pairing Confirm with c1
    size_t encrypts = 0;
    for (size_t i = cmds; i < ctl->commands.size(); ++i)
        encrypts += ctl->commands[i].opcode == HCI_OP_LE_ENCRYPT;
    EXPECT_EQ(encrypts, 2u);
    const Bytes want_c1 = lsb("1e1e3fef878988ead2a74dc5bef13b86");
    EXPECT_EQ(Bytes(l->p_smp->p_keys->local_cfm, l->p_smp->p_keys->local_cfm + 16), want_c1);
    ASSERT_FALSE(peer.rx.empty());
    EXPECT_EQ(peer.rx.back(), cat({{0x03}, want_c1}));
    EXPECT_EQ(c1(Bytes(16, 0), r, preq, pres, 1, 0, ia, ra), want_c1);  // the test's own c1

    // s1(k, r1, r2); the STK is s1(TK, Srand, Mrand): r1 the responder's random, r2 the
    // initiator's (ours); the central encrypts with it
    const Bytes r1 = lsb("000F0E0D0C0B0A091122334455667788");
    const Bytes r2 = lsb("010203040506070899AABBCCDDEEFF00");
    std::memcpy(l->p_smp->p_keys->local_rand, r2.data(), 16);
    std::memcpy(l->p_smp->p_keys->remote_rand, r1.data(), 16);
    uint8_t rr[16];
    sm_le_crypt_to_stk(l, rr);
    l->crypt_state = SM_CRYPT_STK;
    ASSERT_TRUE(sm_send_hci_le_encrypt(uint16_t(0x100 | l->index), l->p_smp->p_keys->tk, rr));
    pump();
    const Bytes want_stk = lsb("9a1fe1f0e8b0f49b5b4216ae796da062");
    EXPECT_EQ(ctl->central_ltk[kHandle], want_stk);
    EXPECT_EQ(ctl->central_rand[kHandle], Bytes(10, 0));  // EDIV 0, Rand 0
    EXPECT_EQ(l->key_type, SM_KEY_UNAUTH);
}

TEST_F(Smp, PasskeyFromTheFirstWindowThatFits)
{
    const struct {
        Bytes random;
        uint32_t passkey;
    } rows[] = {
        {{0x3F, 0x42, 0x0F, 0, 0, 0, 0, 0}, 999999},  // the first window's low 20 bits
        {{0x40, 0x42, 0x0F, 0, 0, 0, 0, 0}, 62500},   // 1000000: its high 20 bits
        // FFFFFF: the next window, FF FF 40, gives its low 20 bits
        {{0xFF, 0xFF, 0xFF, 0x40, 0xE2, 0x01, 0, 0}, 65535},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, 0x0FFFF},  // the sixth window
        {Bytes(8, 0xFF), 0xFFFFFFFF},                                 // none
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.passkey);
        EXPECT_EQ(sm_gen_le_passkey(r.random.data()), r.passkey);
    }

    // through the controller: the displayed passkey of a legacy pairing skips the FFFFFF
    ASSERT_NO_FATAL_FAILURE(start(false));
    configure(0x0005, 0 /* DisplayOnly */);
    peer.io = 2;  // KeyboardOnly: we display, it enters
    peer.auth = 0x05;
    ctl->rand_script.push_back({0xFF, 0xFF, 0xFF, 0x40, 0xE2, 0x01, 0, 0});
    peer.tk = cat({{0xFF, 0xFF, 0x00}, Bytes(13, 0)});
    peer.start();
    run();
    EXPECT_EQ(app.shown, 65535u);
    EXPECT_EQ(status_calls().back(), completed(SM_KEY_AUTH));
    EXPECT_TRUE(ctl->encrypted(kHandle));
}

TEST_F(Smp, TwoLinksGetTheirLeRandResultsInRequestOrder)
{
    ASSERT_NO_FATAL_FAILURE(start(false));
    ctl->connect_peripheral(0x0041, {9, 9, 9, 9, 9, 9}, 0);
    pump();
    sm_link_t* a = link();
    sm_link_t* b = sm_find_link_by_handle(0x0041);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(sm_alloc_smp_data(a), nullptr);
    ASSERT_NE(sm_alloc_smp_data(b), nullptr);
    for (uint8_t v : {0xA1, 0xB1, 0xA2, 0xB2}) ctl->rand_script.push_back(Bytes(8, v));
    const size_t cmds = ctl->commands.size();
    sm_legacy_start_random(a);
    sm_legacy_start_random(b);
    // one at a time
    EXPECT_EQ(smp.crypt_owner, 0x100 | a->index);
    pump();
    EXPECT_EQ(Bytes(a->p_smp->p_keys->local_rand, a->p_smp->p_keys->local_rand + 16),
              cat({Bytes(8, 0xA1), Bytes(8, 0xA2)}));
    EXPECT_EQ(Bytes(b->p_smp->p_keys->local_rand, b->p_smp->p_keys->local_rand + 16),
              cat({Bytes(8, 0xB1), Bytes(8, 0xB2)}));
    // each command waited for the result of the one before
    uint16_t prev = 0;
    for (size_t i = cmds; i < ctl->commands.size(); ++i) {
        const uint16_t op = ctl->commands[i].opcode;
        if (op == HCI_OP_LE_RAND || op == HCI_OP_LE_ENCRYPT) prev = op;
    }
    EXPECT_NE(prev, 0);
    EXPECT_EQ(smp.crypt_owner, SM_CRYPT_IDLE);
}

TEST_F(Smp, MethodTable)
{
    // local MITM, remote MITM, SC, local IO, remote IO, initiator -> method
    const uint8_t rows[][7] = {
        {1, 1, 0, 4, 4, 1, SM_METHOD_PASSKEY_DISPLAY},  // KeyboardDisplay both, legacy
        {1, 1, 0, 4, 4, 0, SM_METHOD_PASSKEY_INPUT},
        {1, 1, 1, 4, 4, 1, SM_METHOD_NUMERIC_COMPARISON},
        {1, 1, 1, 4, 4, 0, SM_METHOD_NUMERIC_COMPARISON},
        {1, 1, 0, 1, 0, 0, SM_METHOD_JUST_WORKS_CFM},  // DisplayYesNo responder, DisplayOnly
        {1, 1, 0, 0, 1, 1, SM_METHOD_JUST_WORKS},      // ... and its initiator
        {0, 0, 1, 4, 4, 1, SM_METHOD_JUST_WORKS},      // nobody asks for MITM
        {1, 0, 0, 2, 0, 1, SM_METHOD_PASSKEY_INPUT},   // KeyboardOnly enters what is shown
        {1, 0, 0, 0, 2, 1, SM_METHOD_PASSKEY_DISPLAY},
        {1, 1, 0, 3, 4, 1, SM_METHOD_JUST_WORKS},  // NoInputNoOutput
        {1, 1, 1, 1, 1, 1, SM_METHOD_NUMERIC_COMPARISON},
        {1, 1, 0, 1, 1, 1, SM_METHOD_JUST_WORKS},      // legacy DisplayYesNo both: 4, initiator 0
        {1, 1, 0, 5, 1, 1, SM_METHOD_JUST_WORKS_CFM},  // a capability above 4
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(fmt("%u %u %u %u %u %u", r[0], r[1], r[2], r[3], r[4], r[5]));
        EXPECT_EQ(sm_select_pairing_method(r[0], r[1], r[2], r[3], r[4], r[5]), r[6]);
    }
}

// ---- whole pairings ----------------------------------------------------------------------

struct Row {
    const char* name;
    bool host_central;
    bool sc;
    uint8_t host_io, peer_io;
    uint8_t peer_auth;
    Peer::Method method;
    uint8_t key_type;
};

TEST_F(Smp, PairingsInBothRolesWithEachMethod)
{
    const Row rows[] = {
        {"legacy just works, we are central", true, false, 3, 3, 0x01, Peer::kJustWorks, 4},
        {"legacy just works, we are peripheral", false, false, 3, 3, 0x01, Peer::kJustWorks, 4},
        {"legacy passkey, we display", false, false, 0, 2, 0x05, Peer::kPasskey, 5},
        {"legacy passkey, we enter", true, false, 2, 0, 0x05, Peer::kPasskey, 5},
        {"legacy both KeyboardDisplay: the initiator displays", true, false, 4, 4, 0x05,
         Peer::kPasskey, 5},
        {"SC just works, we are central", true, true, 3, 3, 0x01, Peer::kJustWorks, 7},
        {"SC just works, we are peripheral", false, true, 3, 3, 0x01, Peer::kJustWorks, 7},
        {"SC numeric comparison, we are central", true, true, 1, 1, 0x05, Peer::kNumeric, 8},
        {"SC numeric comparison, we are peripheral", false, true, 4, 4, 0x05, Peer::kNumeric, 8},
        {"SC passkey, we enter", true, true, 2, 0, 0x05, Peer::kPasskey, 8},
        {"SC passkey, we display", false, true, 0, 2, 0x05, Peer::kPasskey, 8},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        again();
        peer = Peer{};
        app = smupper::Upper{};
        ASSERT_NO_FATAL_FAILURE(start(r.host_central));
        configure(uint16_t(0x0005 | (r.sc ? 0x0008 : 0)), r.host_io);
        smp.init_dist = smp.rsp_dist = 0x07;
        peer.sc = r.sc;
        peer.io = r.peer_io;
        peer.auth = r.peer_auth;
        peer.method = r.method;
        peer.idist = peer.rdist = 0x07;
        const uint32_t pk = 482913;
        if (r.method == Peer::kPasskey) {
            peer.passkey = pk;
            peer.tk = cat({{uint8_t(pk), uint8_t(pk >> 8), uint8_t(pk >> 16)}, Bytes(13, 0)});
            app.enter = pk;
            ASSERT_EQ(sm_cfg_le_ssp_param(pk), 0);  // what we display
        }
        peer.start();
        if (r.host_central) secure(r.method != Peer::kJustWorks ? SM_REQ_MITM : 0);
        run();
        ASSERT_EQ(peer.peer_failed, 0);
        ASSERT_EQ(peer.host_failed, 0);
        EXPECT_TRUE(ctl->encrypted(kHandle));
        ASSERT_FALSE(status_calls().empty());
        EXPECT_EQ(status_calls().back(), completed(r.key_type));
        const sm_link_t* l = link();
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->key_type, r.key_type);
        EXPECT_EQ(l->mode & SM_MODE_ENCRYPTED, SM_MODE_ENCRYPTED);
        EXPECT_EQ(l->p_smp, nullptr);
        if (r.method == Peer::kNumeric) {
            EXPECT_EQ(app.compare, peer.compare);
        }
        // both sides hold the same keys
        const Bytes& session = r.sc ? peer.ltk : peer.stk;
        const Bytes& used =
            r.host_central ? ctl->central_ltk[kHandle] : ctl->peripheral_ltk[kHandle];
        EXPECT_EQ(used, session);
        if (r.sc) {
            ASSERT_EQ(app.store.count(SM_STORE_LOCAL_LTK), 1u);
            EXPECT_EQ(sub(app.store[SM_STORE_LOCAL_LTK], 0, 16), peer.ltk);
            EXPECT_EQ(app.store[SM_STORE_REMOTE_LTK], app.store[SM_STORE_LOCAL_LTK]);
            EXPECT_EQ(app.store[SM_STORE_LOCAL_LTK][27], r.key_type);
            EXPECT_EQ(peer.got.count(0x06), 0u);  // no Encryption Information with SC
        } else {
            // the peer's LTK with its EDIV and Rand, and ours as it received it
            ASSERT_EQ(app.store.count(SM_STORE_REMOTE_LTK), 1u);
            EXPECT_EQ(sub(app.store[SM_STORE_REMOTE_LTK], 0, 26),
                      cat({peer.my_ltk, peer.my_rand_ediv}));
            ASSERT_EQ(peer.got.count(0x06), 1u);
            EXPECT_EQ(sub(app.store[SM_STORE_LOCAL_LTK], 0, 16), sub(peer.got[0x06], 1, 16));
            ASSERT_EQ(peer.got.count(0x07), 1u);
            EXPECT_EQ(sub(app.store[SM_STORE_LOCAL_LTK], 16, 10), sub(peer.got[0x07], 1, 10));
        }
        ASSERT_EQ(app.store.count(SM_STORE_REMOTE_IRK), 1u);
        EXPECT_EQ(app.store[SM_STORE_REMOTE_IRK], cat({peer.my_irk, peer.my_addr, {0}}));
        EXPECT_EQ(sub(app.store[SM_STORE_LOCAL_IRK], 0, 16), sub(peer.got[0x08], 1, 16));
        EXPECT_EQ(peer.got[0x09], cat({{0x09, 0x00}, peer.host_addr}));
        EXPECT_EQ(sub(app.store[SM_STORE_REMOTE_CSRK], 0, 16), peer.my_csrk);
        EXPECT_EQ(sub(app.store[SM_STORE_LOCAL_CSRK], 0, 16), sub(peer.got[0x0A], 1, 16));
        EXPECT_EQ(in_use(bt_sys_pool), 0);
    }
}

TEST_F(Smp, LegacyOutOfBand)
{
    ASSERT_NO_FATAL_FAILURE(start(true));
    configure(0x0005, 3, /*oob=*/true);
    peer.oob = 1;
    peer.auth = 0x05;
    peer.tk = lsb("0f0e0d0c0b0a09080706050403020100");
    app.oob = peer.tk;
    secure(SM_REQ_MITM);
    EXPECT_EQ(peer.peer_failed, 0);
    EXPECT_EQ(status_calls().back(), completed(SM_KEY_AUTH));
    EXPECT_EQ(ctl->central_ltk[kHandle], peer.stk);
}

TEST_F(Smp, SecureConnectionsRefusesOutOfBand)
{
    // OOB data is not used with Secure Connections here: reason 2
    ASSERT_NO_FATAL_FAILURE(start(true));
    configure(0x0009, 3, /*oob=*/true);
    peer.sc = true;
    peer.oob = 1;
    secure();
    EXPECT_EQ(host_failures(), std::vector<uint8_t>{0x02});
    EXPECT_EQ(status_calls().back(), failed(0x0502));
}

TEST_F(Smp, DebugModeSendsTheDebugPublicKey)
{
    ASSERT_NO_FATAL_FAILURE(start(true));
    configure(0x0009, 3);
    ASSERT_TRUE(sm_set_sc_debug_mode(1));
    EXPECT_FALSE(sm_set_sc_debug_mode(2));
    peer.sc = true;
    secure();
    EXPECT_EQ(status_calls().back(), completed(SM_KEY_SC_UNAUTH));
    Bytes key;
    for (const auto& p : peer.rx)
        if (p.size() == 65 && p[0] == 0x0C) key = sub(p, 1, 64);
    ASSERT_EQ(key.size(), 64u);
    EXPECT_EQ(sub(key, 0, 32),
              lsb("20b003d2f297be2c5e2c83a7e9f9a5b9eff49111acf4fddbcc0301480e359de6"));
    EXPECT_EQ(sub(key, 32, 32),
              lsb("dc809c49652aeb6d63329abf5a52155c766345c28fed3024741c8ed01589d28b"));
}

TEST_F(Smp, DebugKeyOffByDefault)
{
    ASSERT_NO_FATAL_FAILURE(start(true));
    configure(0x0009, 3);
    peer.sc = true;
    secure();
    size_t keys = 0;
    for (const auto& p : peer.rx) {
        if (p.size() != 65 || p[0] != 0x0C) continue;
        ++keys;
        EXPECT_NE(sub(p, 1, 32),
                  lsb("20b003d2f297be2c5e2c83a7e9f9a5b9eff49111acf4fddbcc0301480e359de6"));
    }
    EXPECT_EQ(keys, 1u);
}

TEST_F(Smp, SecondConnectionEncryptsFromTheStoredKey)
{
    for (bool host_central : {true, false}) {
        SCOPED_TRACE(host_central ? "we are central" : "we are peripheral");
        again();
        peer = Peer{};
        app = smupper::Upper{};
        ASSERT_NO_FATAL_FAILURE(start(host_central));
        configure(0x0001, 3);
        peer.idist = peer.rdist = 0x01;
        smp.init_dist = smp.rsp_dist = 0x01;
        peer.start();
        if (host_central) secure();
        run();
        ASSERT_EQ(status_calls().back(), completed(SM_KEY_UNAUTH));
        const auto keys = app.store;
        // the link goes and comes back
        ctl->disconnect(kHandle, 0x13);
        pump();
        ASSERT_EQ(link(), nullptr);
        const size_t pairing_pdus = peer.rx.size();
        if (host_central) {
            ASSERT_TRUE(hci_cmd_le_create_conn(0x0060, 0x0030, 0, 0, kPeer.data(), 0, 0x0018,
                                               0x0028, 0, 0x01F4, 0, 0));
            pump();
            ctl->accept_connection(kHandle);
        } else {
            ctl->connect_peripheral(kHandle, kPeer, 0);
        }
        pump();
        ASSERT_NE(link(), nullptr);
        upper::state.calls.clear();
        if (host_central) {
            // the peer's LTK, EDIV and Rand from storage
            ctl->peer_ltk[kHandle] = peer.my_ltk;
            secure();
            EXPECT_EQ(ctl->central_ltk[kHandle], peer.my_ltk);
            // the command carries Rand, then EDIV; the PDU carried EDIV, then Rand
            EXPECT_EQ(ctl->central_rand[kHandle],
                      cat({sub(peer.my_rand_ediv, 2, 8), sub(peer.my_rand_ediv, 0, 2)}));
        } else {
            // the peer starts encryption with the key we gave it
            const Bytes ours = sub(keys.at(SM_STORE_LOCAL_LTK), 0, 16);
            ctl->peer_ltk[kHandle] = ours;
            ctl->start_encryption(
                kHandle, sub(keys.at(SM_STORE_LOCAL_LTK), 18, 8),
                uint16_t(keys.at(SM_STORE_LOCAL_LTK)[16] | keys.at(SM_STORE_LOCAL_LTK)[17] << 8));
            run();
            EXPECT_EQ(ctl->peripheral_ltk[kHandle], ours);
        }
        EXPECT_TRUE(ctl->encrypted(kHandle));
        EXPECT_EQ(peer.rx.size(), pairing_pdus);  // no pairing this time
        EXPECT_EQ(status_calls().back(), completed(SM_KEY_UNAUTH));
        EXPECT_EQ(link()->mode & 0xFF, 0x85u);
    }
}

// ---- refusals and failures ---------------------------------------------------------------

TEST_F(Smp, PairingRequestsTheResponderRefuses)
{
    const struct {
        const char* name;
        Bytes preq;
        uint16_t flags;  // our configuration
        uint8_t reason;
    } rows[] = {
        {"no bonding with a key distribution", {0x01, 3, 0, 0x00, 16, 0x01, 0x00}, 0x0001, 0x0A},
        {"legacy under the SC-only policy", {0x01, 3, 0, 0x01, 16, 0, 0}, 0x0209, 0x03},
        {"a key size above 16", {0x01, 3, 0, 0x01, 17, 0, 0}, 0x0001, 0x06},
        {"a key size below 7", {0x01, 3, 0, 0x01, 6, 0, 0}, 0x0001, 0x06},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        again();
        peer = Peer{};
        app = smupper::Upper{};
        ASSERT_NO_FATAL_FAILURE(start(false));
        configure(r.flags, 3);
        ctl->peer_send(kHandle, 6, r.preq);
        run();
        EXPECT_EQ(host_failures(), std::vector<uint8_t>{r.reason});
        EXPECT_NE(hci_find_link_by_handle(kHandle), nullptr);  // the link stays
        EXPECT_EQ(link()->p_smp, nullptr);
        EXPECT_TRUE(app.store.empty());
        EXPECT_EQ(in_use(bt_sys_pool), 0);
    }
}

TEST_F(Smp, SecondRequestGivesRepeatedAttemptsAndThePairingGoesOn)
{
    ASSERT_NO_FATAL_FAILURE(start(false));
    configure(0x0001, 3);
    app.answer_jw = false;  // the user answers below
    peer.start();
    pump();
    ctl->peer_send(kHandle, 6, peer.preq);
    pump();
    EXPECT_EQ(host_failures(), std::vector<uint8_t>{0x09});
    ASSERT_NE(link()->p_smp, nullptr);
    btif_just_work_req_cfm(kPeer.data(), 0, 1);
    run();
    EXPECT_EQ(status_calls().back(), completed(SM_KEY_UNAUTH));
}

TEST_F(Smp, CentralIdentificationBeforeEncryptionInformationIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(start(true));
    configure(0x0001, 3);
    peer.rdist = 0x01;
    smp.init_dist = smp.rsp_dist = 0x01;
    // the peer sends its Central Identification alone, once encrypted
    peer.my_ltk.clear();
    peer.keys_sent = true;
    secure();
    ASSERT_TRUE(ctl->encrypted(kHandle));
    ctl->peer_send(kHandle, 6, cat({{0x07}, peer.my_rand_ediv}));
    run();
    EXPECT_EQ(host_failures(), std::vector<uint8_t>{0x08});
    EXPECT_EQ(status_calls().back(), failed(0x0508));
    EXPECT_EQ(app.store.count(SM_STORE_REMOTE_LTK), 0u);
}

TEST_F(Smp, KeysOnAnUnencryptedLinkOrTwiceAreRefused)
{
    for (bool twice : {false, true}) {
        SCOPED_TRACE(twice ? "twice" : "unencrypted");
        again();
        peer = Peer{};
        app = smupper::Upper{};
        ASSERT_NO_FATAL_FAILURE(start(true));
        configure(0x0001, 3);
        peer.rdist = 0x02;
        smp.init_dist = smp.rsp_dist = 0x02;
        if (!twice) {
            // answered by hand: Pairing Response, then Identity Information at once
            peer.keys_sent = true;
            ctl->on_frame = [this](uint16_t h, const Bytes& f) {
                if (h != kHandle || f.size() < 5) return;
                peer.rx.push_back(sub(f, 4, f.size() - 4));
                if (f[4] != 0x01) return;
                ctl->peer_send(kHandle, 6, {0x02, 3, 0, 0x01, 16, 0x00, 0x02});
                ctl->peer_send(kHandle, 6, cat({{0x08}, Bytes(16, 0x1D)}));
            };
            secure();
            EXPECT_FALSE(ctl->encrypted(kHandle));
        } else {
            peer.keys_sent = true;
            secure();
            ASSERT_TRUE(ctl->encrypted(kHandle));
            ctl->peer_send(kHandle, 6, cat({{0x08}, Bytes(16, 0x1D)}));
            ctl->peer_send(kHandle, 6, cat({{0x08}, Bytes(16, 0x1E)}));
            run();
        }
        ASSERT_FALSE(host_failures().empty());
        EXPECT_EQ(host_failures().back(), 0x08);
        EXPECT_EQ(status_calls().back(), failed(0x0508));
        EXPECT_EQ(app.store.count(SM_STORE_REMOTE_IRK), 0u);
    }
}

TEST_F(Smp, WrongPasskeyFailsOnBothSides)
{
    for (bool sc : {false, true}) {
        SCOPED_TRACE(sc ? "SC" : "legacy");
        again();
        peer = Peer{};
        app = smupper::Upper{};
        ASSERT_NO_FATAL_FAILURE(start(true));
        configure(uint16_t(0x0005 | (sc ? 0x08 : 0)), 2);
        peer.sc = sc;
        peer.io = 0;
        peer.auth = 0x05;
        peer.method = Peer::kPasskey;
        peer.passkey = 111111;
        peer.tk =
            cat({{uint8_t(111111), uint8_t(111111 >> 8), uint8_t(111111 >> 16)}, Bytes(13, 0)});
        app.enter = 111112;
        secure(SM_REQ_MITM);
        // the side that checks first finds the confirm wrong
        const bool we_saw = !host_failures().empty() && host_failures().back() == 0x04;
        EXPECT_TRUE(we_saw || peer.peer_failed == 0x04);
        EXPECT_EQ(status_calls().back(), failed(0x0504));
        EXPECT_FALSE(ctl->encrypted(kHandle));
        EXPECT_TRUE(app.store.empty());
    }
}

TEST_F(Smp, WrongDhkeyCheckFailsWithReasonEleven)
{
    for (bool host_central : {true, false}) {
        SCOPED_TRACE(host_central ? "we are central" : "we are peripheral");
        again();
        peer = Peer{};
        app = smupper::Upper{};
        ASSERT_NO_FATAL_FAILURE(start(host_central));
        configure(0x0009, 3);
        peer.sc = true;
        peer.corrupt_check = true;
        peer.start();
        if (host_central) secure();
        run();
        EXPECT_EQ(host_failures(), std::vector<uint8_t>{0x0B});
        EXPECT_EQ(status_calls().back(), failed(0x050B));
    }
}

TEST_F(Smp, PublicKeysOffTheCurveOrReflectedAreRefused)
{
    for (bool host_central : {true, false}) {
        for (bool reflected : {false, true}) {
            SCOPED_TRACE(fmt("%s, %s", host_central ? "central" : "peripheral",
                             reflected ? "our own key" : "off the curve"));
            again();
            peer = Peer{};
            app = smupper::Upper{};
            ASSERT_NO_FATAL_FAILURE(start(host_central));
            configure(0x0009, 3);
            ASSERT_TRUE(sm_set_sc_debug_mode(1));  // so that the test knows our key
            peer.sc = true;
            Bytes key =
                cat({lsb("20b003d2f297be2c5e2c83a7e9f9a5b9eff49111acf4fddbcc0301480e359de6"),
                     lsb("dc809c49652aeb6d63329abf5a52155c766345c28fed3024741c8ed01589d28b")});
            if (!reflected) key[40] ^= 0x01;
            peer.reflect = key;
            peer.start();
            if (host_central) secure();
            run();
            ASSERT_FALSE(host_failures().empty());
            EXPECT_EQ(host_failures().back(), reflected ? 0x08 : 0x0B);
            EXPECT_NE(hci_find_link_by_handle(kHandle), nullptr);
            EXPECT_FALSE(ctl->encrypted(kHandle));
        }
    }
}

TEST_F(Smp, BadPduLengthsAreAnsweredWithInvalidParameters)
{
    const struct {
        uint8_t op;
        size_t len;
    } ops[] = {{0x01, 7},  {0x02, 7}, {0x03, 17}, {0x04, 17}, {0x05, 2},  {0x06, 17}, {0x07, 11},
               {0x08, 17}, {0x09, 8}, {0x0A, 17}, {0x0B, 2},  {0x0C, 65}, {0x0D, 17}};
    for (const auto& o : ops) {
        for (int delta : {-1, 1}) {
            SCOPED_TRACE(fmt("opcode 0x%02x, %zu bytes", o.op, o.len + delta));
            again();
            peer = Peer{};
            app = smupper::Upper{};
            ASSERT_NO_FATAL_FAILURE(start(false));
            configure(0x0001, 3);
            // a pairing under way (the peer's request sent, our answer out), then the bad PDU
            app.answer_jw = false;
            peer.start();
            run();
            ASSERT_NE(link()->p_smp, nullptr);
            Bytes pdu(o.len + size_t(delta), 0x00);
            pdu[0] = o.op;
            const size_t seen = peer.rx.size();
            ctl->peer_send(kHandle, 6, pdu);
            run();
            if (pdu.size() > 65) {
                // L2CAP drops an SMP PDU over 65 bytes before it takes a buffer
                EXPECT_TRUE(has_trace("!!!l2c_handle_data_ind: cid 0x0006 pdu len 66 discarded"));
                EXPECT_EQ(peer.rx.size(), seen);
                EXPECT_NE(link()->p_smp, nullptr);
                continue;
            }
            ASSERT_GT(peer.rx.size(), seen);
            EXPECT_EQ(peer.rx.back(), (Bytes{0x05, 0x0A}));
            EXPECT_EQ(link()->p_smp, nullptr);
            EXPECT_EQ(status_calls().back(), failed(0x050A));
            EXPECT_NE(hci_find_link_by_handle(kHandle), nullptr);
            EXPECT_TRUE(app.store.empty());
            EXPECT_EQ(in_use(bt_sys_pool), 0);
        }
    }
    // a short request opens no pairing at all
    again();
    peer = Peer{};
    app = smupper::Upper{};
    ASSERT_NO_FATAL_FAILURE(start(false));
    ctl->peer_send(kHandle, 6, {0x01, 3, 0, 1});
    run();
    EXPECT_EQ(peer.rx, std::vector<Bytes>{Bytes({0x05, 0x0A})});
    EXPECT_EQ(link()->p_smp, nullptr);
}

TEST_F(Smp, ConfigurationAndUpperLayerEdges)
{
    ASSERT_NO_FATAL_FAILURE(start(false));
    // a fixed passkey out of range is refused and the old value kept
    ASSERT_EQ(sm_cfg_le_ssp_param(123456), 0);
    EXPECT_EQ(sm_cfg_le_ssp_param(1000000), 227);
    EXPECT_EQ(smp.fixed_passkey, 123456u);
    EXPECT_EQ(sm_cfg_le_ssp_param(0xFFFFFFFF), 0);
    EXPECT_EQ(smp.fixed_passkey, 0xFFFFFFFFu);
    EXPECT_FALSE(sm_set_sc_policy(3));

    // a peripheral that is not pairable answers the upper layer at once
    configure(0x0001, 3, false, /*pairable=*/false);
    const size_t pdus = peer.rx.size();
    sm_le_authen_req(kPeer.data(), 0, 0, 0);
    run();
    EXPECT_EQ(peer.rx.size(), pdus);  // no Security Request
    // the upper layer's answer for the link
    ASSERT_FALSE(upper::events_of(0x0124).empty());
    const Bytes rsp = upper::events_of(0x0124).back();
    EXPECT_EQ(uint16_t(rsp[4] | rsp[5] << 8), kHandle);
    EXPECT_EQ(uint16_t(rsp[8] | rsp[9] << 8), SM_CAUSE_NOT_PAIRABLE);
}

TEST_F(Smp, UnauthenticatedStoredKeyWithAnMitmRequestPairsAgain)
{
    ASSERT_NO_FATAL_FAILURE(start(true));
    configure(0x0001, 4);
    // a stored key of type 4
    Bytes rec = cat({Bytes(16, 0x77), {0, 0}, Bytes(8, 0), {16, SM_KEY_UNAUTH}});
    app.store[SM_STORE_REMOTE_LTK] = rec;
    peer.io = 4;
    peer.auth = 0x05;
    peer.method = Peer::kPasskey;
    sm_le_authen_req(kPeer.data(), 0, SM_REQ_MITM, 0);
    pump();
    app.serve();
    pump();
    // a Pairing Request instead of encryption with the old key
    ASSERT_FALSE(peer.rx.empty());
    EXPECT_EQ(peer.rx[0][0], 0x01);
    EXPECT_EQ(peer.rx[0][3] & 0x04, 0x04);
    EXPECT_EQ(ctl->central_ltk.count(kHandle), 0u);
}

TEST_F(Smp, DisconnectionMidPairingAndTheTimeOut)
{
    ASSERT_NO_FATAL_FAILURE(start(false));
    configure(0x0001, 3);
    app.answer_jw = false;  // nobody answers
    peer.start();
    run();
    ASSERT_NE(link()->p_smp, nullptr);
    ctl->disconnect(kHandle, 0x08);
    pump();
    EXPECT_EQ(status_calls().back(), failed(0x05E9));
    EXPECT_EQ(link(), nullptr);

    // again, and the pairing timer runs out: 0x05EC and a disconnection with reason 5
    ctl->connect_peripheral(kHandle, kPeer, 0);
    pump();
    peer.rx.clear();
    peer.preq.clear();
    peer.start();
    run();
    ASSERT_NE(link()->p_smp, nullptr);
    const size_t cmds = ctl->commands.size();
    ASSERT_TRUE(os_sim_advance_ms(29000));
    pump();
    EXPECT_NE(link()->p_smp, nullptr);
    ASSERT_TRUE(os_sim_advance_ms(1000));
    pump();
    EXPECT_EQ(status_calls().back(), failed(0x05EC));
    bool disconnected = false;
    for (size_t i = cmds; i < ctl->commands.size(); ++i)
        if (ctl->commands[i].opcode == HCI_OP_DISCONNECT)
            disconnected = ctl->commands[i].params == Bytes({0x40, 0x00, 0x05});
    EXPECT_TRUE(disconnected);
}

TEST_F(Smp, NegativeReplyAndAChangedStoredKey)
{
    // the peer holds no key for ours: Encryption Change 0x06 at our central
    ASSERT_NO_FATAL_FAILURE(start(true));
    configure(0x0001, 3);
    app.store[SM_STORE_REMOTE_LTK] =
        cat({Bytes(16, 0x77), {0, 0}, Bytes(8, 0), {16, SM_KEY_UNAUTH}});
    ctl->peer_ltk[kHandle] = Bytes(16, 0x78);
    secure();
    EXPECT_FALSE(ctl->encrypted(kHandle));
    EXPECT_EQ(status_calls().back(), failed(0x0106));
    EXPECT_EQ(link()->key_type, SM_KEY_NONE);

    // our peripheral has no key for the peer's request: Negative Reply, 0x05E8
    again();
    app = smupper::Upper{};
    ASSERT_NO_FATAL_FAILURE(start(false));
    ctl->start_encryption(kHandle, Bytes(8, 1), 0x1234);
    run();
    EXPECT_EQ(ctl->ltk_refused.count(kHandle), 1u);
    EXPECT_EQ(status_calls().back(), failed(0x05E8));
}

TEST_F(Smp, SecretsAreMaskedInTheTracesUnlessAsked)
{
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "debugging setting on" : "default");
        again();
        peer = Peer{};
        app = smupper::Upper{};
        otp.trace_option = debug ? OTP_TRACE_SECRETS : 0;
        capture = test_file(debug ? "btsnoop-debug" : "btsnoop");
        ASSERT_NO_FATAL_FAILURE(start(true));
        configure(0x0005, 2);
        peer.io = 0;
        peer.auth = 0x05;
        peer.method = Peer::kPasskey;
        const uint32_t pk = 654321;
        peer.tk = cat({{uint8_t(pk), uint8_t(pk >> 8), uint8_t(pk >> 16)}, Bytes(13, 0)});
        app.enter = pk;
        peer.idist = peer.rdist = 0x01;
        smp.init_dist = smp.rsp_dist = 0x01;
        trace_sim_clear();
        secure(SM_REQ_MITM);
        ASSERT_EQ(status_calls().back(), completed(SM_KEY_AUTH));
        std::string text;
        for (const auto& l : trace_lines()) text += l + "\n";
        auto hex = [](const Bytes& b) {
            std::string s;
            for (uint8_t v : b) s += fmt("%02x", v);
            return s;
        };
        // the STK, the LTK we were sent and the one we sent, our confirm value
        ASSERT_EQ(peer.got.count(0x06), 1u);
        for (const Bytes& secret :
             {peer.stk, peer.my_ltk, sub(peer.got[0x06], 1, 16), sub(peer.rx[1], 1, 16)})
            EXPECT_EQ(text.find(hex(secret)) != std::string::npos, debug) << hex(secret) << text;
        EXPECT_EQ(text.find("EDIV 0xeeee") != std::string::npos, !debug);

        // the capture of the pairing: btmon names the SMP PDUs and finds no fault; the keys
        // are zeros in it unless the debugging setting is on
        const std::string mon = btmon_clean();
        for (const char* t : {"SMP: Pairing Request (0x01)", "SMP: Pairing Confirm (0x03)",
                              "SMP: Pairing Random (0x04)", "SMP: Encryption Information (0x06)",
                              "SMP: Central Identification (0x07)", "LE Start Encryption",
                              "LE Rand (0x08|0x0018)", "LE Encrypt (0x08|0x0017)"})
            EXPECT_NE(mon.find(t), std::string::npos) << t << " not in:\n" << mon;
        std::string raw;
        {
            std::ifstream in(capture, std::ios::binary);
            raw.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        for (const Bytes& key : {peer.stk, peer.my_ltk, sub(peer.got[0x06], 1, 16)})
            EXPECT_EQ(raw.find(std::string(key.begin(), key.end())) != std::string::npos, debug);
    }
}

TEST_F(Smp, DebugModePairingRecomputedFromItsCaptureByPython)
{
    // DHKey, MacKey, the LTK and both DHKey checks from the Public Key, Random and address
    // fields of the capture, against what each side stored
    for (bool host_central : {true, false}) {
        SCOPED_TRACE(host_central ? "we are central" : "we are peripheral");
        again();
        peer = Peer{};
        app = smupper::Upper{};
        capture = test_file(host_central ? "btsnoop-central" : "btsnoop-peripheral");
        ASSERT_NO_FATAL_FAILURE(start(host_central));
        configure(0x0009, 3);
        ASSERT_TRUE(sm_set_sc_debug_mode(1));
        peer.sc = true;
        peer.start();
        if (host_central) secure();
        run();
        ASSERT_EQ(status_calls().back(), completed(SM_KEY_SC_UNAUTH));
        bt_snoop_stop();
        auto hex = [](const Bytes& b) {
            std::string s;
            for (uint8_t v : b) s += fmt("%02x", v);
            return s;
        };
        const std::string cmd = std::string(ZOR_PYTHON) + " " + ZOR_SMP_CAPTURE_CHECK + " " +
                                capture + " " + hex(sub(app.store[SM_STORE_LOCAL_LTK], 0, 16)) +
                                " " + hex(peer.ltk) + " 2>&1";
        std::string out;
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        EXPECT_EQ(pclose(p), 0) << out;
        EXPECT_NE(out.find("LTK " + hex(peer.ltk)), std::string::npos) << out;
    }
}

TEST_F(Smp, ASecondUserAnswerChangesNothing)
{
    // our peripheral enters the passkey; the user's answer comes twice
    ASSERT_NO_FATAL_FAILURE(start(false));
    configure(0x0005, 2);
    peer.io = 0;
    peer.auth = 0x05;
    const uint32_t pk = 100200;
    peer.tk = cat({{uint8_t(pk), uint8_t(pk >> 8), uint8_t(pk >> 16)}, Bytes(13, 0)});
    app.answer_passkey = false;
    peer.start();
    run();
    ASSERT_TRUE(app.passkey_asked);
    ASSERT_TRUE(btif_user_passkey_req_reply_req(kPeer.data(), 0, pk, 1));
    ASSERT_TRUE(btif_user_passkey_req_reply_req(kPeer.data(), 0, pk, 1));
    run();
    EXPECT_TRUE(has_trace("!!*sm_passkey_req_reply_req: answered already"));
    size_t confirms = 0;
    for (const auto& p : peer.rx) confirms += p.size() == 17 && p[0] == 0x03;
    EXPECT_EQ(confirms, 1u);
    EXPECT_EQ(status_calls().back(), completed(SM_KEY_AUTH));
}

}  // namespace
