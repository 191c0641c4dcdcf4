/*
 * A ring of preallocated frames shared by a producer and a consumer under one mutex. Push and Pop
 * move frame data in and out, each waking the other side only when its flag says it sleeps. After
 * Finish, Pop drains what is left before returning false; Stop discards it and makes Push fail.
 */
#include "media/audio_frame_queue.h"

#include <new>

namespace media {

// A batch above the capacity is cut to it; otherwise the consumer would wait for a count that a
// full queue never reaches.
AudioFrameQueue::AudioFrameQueue(size_t capacity, size_t batch)
    : slots_(capacity == 0 ? 1 : capacity),
      batch_(batch == 0              ? 1
             : batch > slots_.size() ? slots_.size()
                                     : batch) {
    for (Slot& s : slots_) {
        s.frame = av_frame_alloc();
        if (s.frame == nullptr) {
            // The destructor does not run when the constructor throws, so the frames made so far
            // are freed here.
            for (Slot& made : slots_) av_frame_free(&made.frame);
            throw std::bad_alloc();
        }
    }
}

AudioFrameQueue::~AudioFrameQueue() {
    for (Slot& s : slots_) av_frame_free(&s.frame);
}

bool AudioFrameQueue::Push(AVFrame* frame, double t, double w) {
    platform::MutexLock lock(&mutex_);
    if (!stopped_ && count_ == slots_.size()) {
        producer_waits_ = true;
        while (!stopped_ && count_ == slots_.size()) not_full_.Wait(&mutex_);
        producer_waits_ = false;
    }
    if (stopped_) return false;
    // With 64 slots, head_ 62 and count_ 5, the frame goes to slot 3.
    Slot& s = slots_[(head_ + count_) % slots_.size()];
    av_frame_move_ref(s.frame, frame);
    s.t = t;
    s.w = w;
    ++count_;
    if (consumer_waits_ && count_ >= batch_) not_empty_.NotifyOne();
    return true;
}

void AudioFrameQueue::Finish() {
    platform::MutexLock lock(&mutex_);
    finished_ = true;
    not_empty_.NotifyOne();
}

bool AudioFrameQueue::Pop(AVFrame* frame, double* t, double* w) {
    platform::MutexLock lock(&mutex_);
    // Only an empty queue waits for a batch; a single waiting frame is returned at once.
    if (count_ == 0 && !finished_) {
        consumer_waits_ = true;
        while (count_ < batch_ && !finished_) not_empty_.Wait(&mutex_);
        consumer_waits_ = false;
    }
    if (count_ == 0) return false;
    Slot& s = slots_[head_];
    av_frame_move_ref(frame, s.frame);
    *t = s.t;
    *w = s.w;
    head_ = (head_ + 1) % slots_.size();
    --count_;
    if (producer_waits_) not_full_.NotifyOne();
    return true;
}

void AudioFrameQueue::Stop() {
    platform::MutexLock lock(&mutex_);
    stopped_ = true;
    for (; count_ > 0; --count_) {
        av_frame_unref(slots_[head_].frame);
        head_ = (head_ + 1) % slots_.size();
    }
    not_full_.NotifyOne();
}

}  // namespace media
