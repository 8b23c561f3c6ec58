// Flow control of large uploads on channel 0: an initial burst, then an allowance that grows
// with the time since the hub's last acknowledgement and its estimated acceptance rate, so
// that no more than 256 KiB are ever unacknowledged.
#include "transport/tarnws.h"

#define MIN_ALLOWANCE 64
#define RATE_PERIOD_MS 500
#define RATE_PERIOD_SLOW_MS 1000
#define RATE_SLOW_BYTES 65536

int tarnWsFlowApplies(const tarnWsLink *link, int channel, int sendTotal) {
    return channel == 0 && sendTotal > TARN_WS_FLOW_BURST && link->remoteVersion >= 2;
}

int tarnWsFlowLimit(tarnWsLink *link, tarnWsChannel *channel, int sendDone, int sendTotal,
                    uint64_t now) {
    if (!tarnWsFlowApplies(link, (int)(channel - link->channels), sendTotal)) return sendTotal;
    if (sendDone == 0) {
        channel->ackedBytes = 0;
        channel->ackTime = 0;
        uint32_t rtt = link->rttMs ? link->rttMs : 1;
        link->uploadRate = (uint32_t)((uint64_t)link->windowSize * 1000 / rtt);
        return TARN_WS_FLOW_BURST;
    }
    if (channel->ackTime == 0) return sendDone;

    int64_t unacked = (int64_t)sendDone - (int64_t)channel->ackedBytes;
    if (unacked < 0) unacked = 0;
    int64_t since = now > channel->ackTime ? (int64_t)(now - channel->ackTime) : 0;
    int64_t rate = link->uploadRate;
    int64_t allowance = since * rate / 1000 + 2 * rate + 1024 - unacked;
    if (unacked + allowance > TARN_WS_FLOW_UNACKED_MAX)
        allowance = TARN_WS_FLOW_UNACKED_MAX - unacked;
    if (allowance < MIN_ALLOWANCE) return sendDone;
    if (sendDone + allowance >= sendTotal) return sendTotal;
    if (allowance > TARN_WS_DATA_MAX) allowance -= allowance % TARN_WS_DATA_MAX;
    return sendDone + (int)allowance;
}

void tarnWsFlowAck(tarnWsLink *link, tarnWsChannel *channel, uint32_t count, uint64_t now) {
    if (channel->ackTime == 0 || count <= channel->ackedBytes) {
        // First acknowledgement of an upload, or one that does not advance: the rate
        // measurement starts again from here.
        channel->ackedBytes = count;
        channel->rateBaseBytes = count;
        channel->ackTime = now;
        channel->rateBaseTime = now;
        return;
    }
    channel->ackedBytes = count;
    channel->ackTime = now;
    uint64_t elapsed = now > channel->rateBaseTime ? now - channel->rateBaseTime : 0;
    uint32_t diff = count - channel->rateBaseBytes;
    if (elapsed < RATE_PERIOD_MS || (elapsed < RATE_PERIOD_SLOW_MS && diff < RATE_SLOW_BYTES))
        return;
    channel->rateBaseBytes = count;
    channel->rateBaseTime = now;
    double measured = (double)((uint64_t)diff * 1000 / elapsed);
    double rate = measured * 0.3 + (double)link->uploadRate * 0.8;
    link->uploadRate = rate >= 4294967295.0 ? 0xFFFFFFFFu : (uint32_t)rate;
}

uint64_t tarnWsFlowNextSendTime(const tarnWsLink *link, int bytesSent, uint64_t now) {
    if (bytesSent <= 0 || link->uploadRate == 0) return now + 100;
    uint64_t wait = (uint64_t)bytesSent * 1000 / link->uploadRate;
    return now + (wait < 2 ? 2 : wait);
}
