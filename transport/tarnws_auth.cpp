// The mutual authentication of library and hub on a new link: the hub announces itself with
// a nonce, the library answers with its own nonce and, when it has credentials, a proof over
// the hub's nonce; the hub's result carries its proof over the library's nonce.
#include "transport/tarnws.h"

#include "core/tarnerror.h"
#include "core/tarnhash.h"
#include "core/tarnhub.h"
#include "core/tarnmemory.h"
#include "platform/random.h"
#include "transport/tarndigest.h"

#include <string.h>

#define RTT_FLOOR_MS 7
#define SMALL_WINDOW 2048

// Leaves out as an empty string when the reference is TARN_INVALID_REF, so callers can hash or
// print the result without a check of their own.
static void credentialText(tarnStrRef ref, char *out, int size) {
    out[0] = 0;
    if (ref != TARN_INVALID_REF) tarnDictText(ref, out, size);
}

// Both proofs of the exchange rest on this hash. It reads link->hubSerial, so the announce must
// have stored the serial before the first call.
static void linkHA1(const tarnWsLink *link, uint8_t ha1[TARN_MD5_SIZE]) {
    char user[TARN_DICT_KEY_SIZE + 1], password[TARN_DICT_KEY_SIZE + 1];
    credentialText(link->userRef, user, sizeof user);
    credentialText(link->passRef, password, sizeof password);
    // The hub's serial stands in the place of the realm.
    tarnDigestHA1(user, password, link->hubSerial, ha1);
    memset(password, 0, sizeof password);
}

// Answers the hub's announce in one pass: it stores the hub's parameters, draws our nonce, moves
// the link to WS_AUTHENTICATING and sends META_AUTH. A message that does not parse is ignored and
// changes nothing.
tarnErrorCode tarnWsHandleAnnounce(tarnHubRecord *hub, const uint8_t *data, int length,
                                   char *errmsg) {
    tarnWsLink *link = hub->ws;
    tarnWsAnnounce announce;
    if (!tarnWsParseAnnounce(data, length, &announce)) return 0;
    link->remoteVersion = announce.version;
    link->remoteNonce = announce.nonce;
    if (announce.windowSize != 0) link->windowSize = announce.windowSize;
    memcpy(link->hubSerial, announce.serial, sizeof link->hubSerial);

    // Both references are needed to make a proof. With only a user set, the reply goes out as if
    // there were no credentials.
    int credentials = link->userRef != TARN_INVALID_REF && link->passRef != TARN_INVALID_REF;
    // Without credentials the message carries a zero nonce, and a hub that proves anything
    // proves it over what it received.
    uint32_t nonce = 0;
    if (credentials && tarnSecureRandom(&nonce, sizeof nonce) != 0)
        return tarnFormatError(TARN_IO_ERROR, errmsg, "Unable to draw a random number", TARN_WS_TAG,
                               __LINE__);
    // Kept because tarnWsHandleAuthResult checks the hub's proof against this nonce.
    link->localNonce = nonce;
    // The state changes before the reply is sent, since tarnWsHandleAuthResult drops results that
    // arrive in another state. authTime starts the round-trip measurement that ends there.
    tarnWsSetLinkState(link, WS_AUTHENTICATING);
    link->authTime = tarnapiTickCount();

    uint8_t proof[TARN_SHA1_SIZE] = {};
    if (credentials) {
        uint8_t ha1[TARN_MD5_SIZE];
        linkHA1(link, ha1);
        // With no expected proof given, the call writes the computed one to its last argument. The
        // check of the hub's result passes the two the other way round.
        tarnWsAuthProof(link->remoteNonce, ha1, nullptr, proof);
    }
    uint8_t reply[TARN_WS_META_AUTH_SIZE];
    tarnWsBuildAuth(reply, link->remoteVersion >= 2 ? 2 : 1,
                    credentials ? TARN_WS_AUTH_CREDENTIALS : 0, nonce, proof);
    int rc = tarnWsSendFrame(hub, META, 0, reply, sizeof reply, errmsg);
    // A successful write may return a positive count, but callers expect 0 for success.
    return rc < 0 ? rc : 0;
}

tarnErrorCode tarnWsHandleAuthResult(tarnHubRecord *hub, const uint8_t *data, int length,
                                     char *errmsg) {
    tarnWsLink *link = hub->ws;
    tarnWsAuthResult result;
    if (tarnWsLinkState(link) != WS_AUTHENTICATING) return 0;
    if (!tarnWsParseAuthResult(data, length, &result)) return 0;

    // The added 1 keeps the value above zero, because tarnWsFlowLimit divides by it: an answer
    // within the same tick counts as 1 ms, one after 12 ms as 13.
    link->rttMs = (uint32_t)(tarnapiTickCount() - link->authTime + 1);
    // Keeps the first rate estimate moderate for small windows. With a window of 1024 and 1 ms,
    // tarnWsFlowLimit would compute 1024000 bytes per second; with 7 ms it gets 146285.
    if (link->windowSize < SMALL_WINDOW && link->rttMs < RTT_FLOOR_MS) link->rttMs = RTT_FLOOR_MS;
    int writeAccess = (result.flags & TARN_WS_AUTH_WRITE_ACCESS) != 0;
    hub->adminAccess = writeAccess;

    char user[TARN_DICT_KEY_SIZE + 1];
    credentialText(link->userRef, user, sizeof user);
    char text[TARN_ERRMSG_SIZE];
    if (result.flags & TARN_WS_AUTH_HAS_PROOF) {
        uint8_t ha1[TARN_MD5_SIZE];
        linkHA1(link, ha1);
        // The hub must show that it knows the same password, by a proof over the nonce drawn for
        // this link. A mismatch ends the connection even though the hub accepted ours.
        if (!tarnWsAuthProof(link->localNonce, ha1, result.proof, nullptr)) {
            tarnFormat(text, sizeof text, "Authentication as %s failed", user);
            return tarnFormatError(TARN_UNAUTHORIZED, errmsg, text, TARN_WS_TAG, __LINE__);
        }
    } else if (link->userRef != TARN_INVALID_REF) {
        // Reached when a user is configured but the hub sent no proof. Both cases fail with
        // TARN_UNAUTHORIZED and differ only in the message.
        if (strcmp(user, "admin") == 0 && !writeAccess)
            tarnFormat(text, sizeof text, "Authentication as %s failed", user);
        else
            tarnFormat(text, sizeof text, "Authentication error : hub has no password for %s",
                       user);
        return tarnFormatError(TARN_UNAUTHORIZED, errmsg, text, nullptr, 0);
    }

    // Reached with a matching proof, or with neither a proof nor a configured user. The retry
    // state is reset only here, so a hub that connects but fails to authenticate does not shorten
    // the delay.
    tarnWsSetLinkState(link, WS_READY);
    link->attemptCount = 0;
    link->retryDelayMs = TARN_WS_RETRY_FIRST_MS;
    tarnHubSetLinkState(hub, TARN_HUB_LINK_CONNECTED);
    return 0;
}
