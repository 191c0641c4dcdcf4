// A bounded hand-over of decoded audio frames from the thread that reads and decodes to the
// thread that resamples and analyses, in order, each with the times of its packet.
#ifndef OSTREL_MEDIA_AUDIO_FRAME_QUEUE_H
#define OSTREL_MEDIA_AUDIO_FRAME_QUEUE_H

#include <cstddef>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "platform/mutex.h"

namespace media {

class AudioFrameQueue {
public:
    // A consumer that finds the queue empty sleeps until `batch` frames wait (or the producer has
    // finished), so that a fast consumer is not woken for every frame. Throws std::bad_alloc when
    // the slots cannot be made.
    AudioFrameQueue(size_t capacity, size_t batch);
    ~AudioFrameQueue();
    AudioFrameQueue(const AudioFrameQueue&) = delete;
    AudioFrameQueue& operator=(const AudioFrameQueue&) = delete;

    // Producer: takes the frame's data (the frame is left empty) with its packet time t and the
    // stream start w at that packet. Waits while the queue is full. False once the consumer has
    // stopped; the frame is then left as it was.
    bool Push(AVFrame* frame, double t, double w);
    // Producer: no frames follow.
    void Finish();

    // Consumer: the next frame moved into the empty `frame`. False when the producer has finished
    // and every frame has been taken.
    bool Pop(AVFrame* frame, double* t, double* w);
    // Consumer: wants no more frames; a waiting or later Push returns false.
    void Stop();

private:
    struct Slot {
        AVFrame* frame = nullptr;
        double t = 0;
        double w = 0;
    };
    platform::Mutex mutex_;
    platform::CondVar not_empty_;
    platform::CondVar not_full_;
    // The slots themselves are made and freed alone; what they hold changes only under mutex_.
    std::vector<Slot> slots_;
    const size_t batch_;
    size_t head_ GUARDED_BY(mutex_) = 0;  // next to pop
    size_t count_ GUARDED_BY(mutex_) = 0;
    bool finished_ GUARDED_BY(mutex_) = false;
    bool stopped_ GUARDED_BY(mutex_) = false;
    bool consumer_waits_ GUARDED_BY(mutex_) = false;
    bool producer_waits_ GUARDED_BY(mutex_) = false;
};

}  // namespace media

#endif
