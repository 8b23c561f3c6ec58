// HTTP Digest access authentication (RFC 2617: algorithm MD5, qop "auth") and the proof with
// which the WebSocket link and the hub show each other that they know the same password.
// Hexadecimal texts here are lowercase, two digits per byte, high nibble first.
#pragma once
#include <stdint.h>

#include "transport/tarnmd5.h"
#include "transport/tarnsha1.h"

// Longest realm, qop, nonce or opaque value a challenge may carry.
#define TARN_DIGEST_MAX_FIELD 255
#define TARN_DIGEST_HEX_SIZE 33 // 32 hexadecimal digits and a terminator

// HA1 = MD5(user ":" realm ":" password).
void tarnDigestHA1(const char *user, const char *password, const char *realm,
                   uint8_t ha1[TARN_MD5_SIZE]);

// Finds the WWW-Authenticate header in the len bytes of a reply received so far. On 0 the
// outputs point into reply, whose bytes are changed to end each value with a zero: scheme,
// realm and qop (an empty text when the challenge had none), nonce, and opaque (null when
// absent). Returns -1, leaving reply untouched, when no complete challenge line is there yet,
// or when the challenge has no realm or no nonce, repeats, leaves unquoted or unterminated a
// realm, qop, nonce or opaque, or carries one longer than TARN_DIGEST_MAX_FIELD.
int tarnDigestParseChallenge(char *reply, int len, const char **scheme, const char **realm,
                             const char **qop, const char **nonce, const char **opaque);

// The Digest response, 32 hexadecimal digits: with nc and cnonce the qop "auth" form,
// without them (both null) the form without qop.
void tarnDigestResponse(char out[TARN_DIGEST_HEX_SIZE], const uint8_t ha1[TARN_MD5_SIZE],
                        const char *nonce, const char *nc, const char *cnonce,
                        const uint8_t ha2[TARN_MD5_SIZE]);

// Builds the Authorization header line, ending in CR LF, for a request with this method and
// URI. With nonceCount (the hub's count) the line carries qop=auth, the next count and a
// fresh cnonce from the secure random source, and the count is raised; opaque is sent when
// not null (an empty one too). Returns the line's length, or a negative result code with out
// left empty and the count unchanged: TARN_INVALID_ARGUMENT when the line does not fit in
// size bytes or a text holds a double quote, CR or LF; TARN_IO_ERROR when no random cnonce
// could be had.
int tarnDigestAuthorization(char *out, int size, const char *user, const char *realm,
                            const uint8_t ha1[TARN_MD5_SIZE], const char *nonce, const char *opaque,
                            int32_t *nonceCount, const char *method, const char *uri);

// The proof for a nonce: SHA-1 of HA1 in hexadecimal followed by the nonce's four bytes in
// hexadecimal, least significant byte first as they travel in the link's messages. Writes it
// to proof when given; returns true when expected is given and equals it.
bool tarnWsAuthProof(uint32_t nonce, const uint8_t ha1[TARN_MD5_SIZE],
                     const uint8_t *expected /* TARN_SHA1_SIZE bytes or null */,
                     uint8_t *proof /* TARN_SHA1_SIZE bytes or null */);
