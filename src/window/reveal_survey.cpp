#include "window/reveal_survey.h"

namespace pixelvane {

RevealSurvey::RevealSurvey(QObject* parent) : QObject(parent) {}

RevealSurvey::~RevealSurvey() {
    {
        const std::lock_guard lock(mutex_);
        jobs_.clear();
        ++generation_;
    }
    if (thread_.joinable()) thread_.join();
}

void RevealSurvey::add(const std::vector<std::pair<std::size_t, std::string>>& files) {
    if (files.empty()) return;
    const std::lock_guard lock(mutex_);
    for (const auto& [number, path] : files) jobs_.push_back({number, path, generation_});
    pending_ += files.size();
    if (reading_) return;
    // A thread that found nothing left has ended, or is about to without
    // taking the lock again.
    if (thread_.joinable()) thread_.join();
    reading_ = true;
    thread_ = std::thread([this] { read_jobs(); });
}

void RevealSurvey::cancel() {
    {
        const std::lock_guard lock(mutex_);
        jobs_.clear();
        ++generation_;
    }
    const bool was_busy = busy();
    pending_ = 0;
    if (was_busy) emit done();
}

void RevealSurvey::read_jobs() {
    for (;;) {
        Job job;
        {
            const std::lock_guard lock(mutex_);
            if (jobs_.empty()) {
                reading_ = false;
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        RevealedFile file = reader(job.path);
        // Events posted to the survey are dropped with it; it lives until
        // this thread has ended.
        QMetaObject::invokeMethod(
            this, [this, job, file = std::move(file)] { report(job, file); }, Qt::QueuedConnection);
    }
}

void RevealSurvey::report(const Job& job, const RevealedFile& file) {
    {
        const std::lock_guard lock(mutex_);
        if (job.generation != generation_) return;
    }
    --pending_;
    emit found(job.number, file);
    if (pending_ == 0) emit done();
}

}  // namespace pixelvane
