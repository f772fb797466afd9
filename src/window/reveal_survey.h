#pragma once

#include <QObject>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "metadata/reveal/revealed_file.h"

namespace pixelvane {

// Reads what files reveal on a thread of its own, so that the window stays
// responsive while a drop of many files is read. The files are read one
// after another in the order they were added; each file's findings come
// back on the window's thread (found), in that order. The thread ends when
// nothing is left to read, and a later add starts it again.
class RevealSurvey : public QObject {
    Q_OBJECT

public:
    explicit RevealSurvey(QObject* parent = nullptr);
    // Drops what is left to read and waits for the file being read.
    ~RevealSurvey() override;
    RevealSurvey(const RevealSurvey&) = delete;
    RevealSurvey& operator=(const RevealSurvey&) = delete;

    // What a file's reading is; set before the first add. Called on the
    // survey's thread, never on two files at once.
    std::function<RevealedFile(const std::string& path)> reader = reveal_one;

    // Adds files to read, each with the number found reports it by.
    void add(const std::vector<std::pair<std::size_t, std::string>>& files);
    // Forgets every file added so far: nothing more is reported of them.
    // A file being read is read to its end, its findings dropped.
    void cancel();
    // True while files added are not reported yet.
    bool busy() const { return pending_ > 0; }

signals:
    void found(std::size_t number, const RevealedFile& file);
    // Every file added has been reported.
    void done();

private:
    struct Job {
        std::size_t number = 0;
        std::string path{};
        unsigned generation = 0;
    };

    void read_jobs();
    void report(const Job& job, const RevealedFile& file);

    std::mutex mutex_;
    std::deque<Job> jobs_;     // under mutex_
    bool reading_ = false;     // under mutex_: the thread is taking jobs
    unsigned generation_ = 0;  // under mutex_: bumped by cancel
    std::size_t pending_ = 0;  // the window's thread only
    std::thread thread_;
};

}  // namespace pixelvane
