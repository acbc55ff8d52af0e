// Developed photos saved into the product album, one save at a time.
#include "library/AlbumStore.h"

#include <deque>
#include <memory>
#include <mutex>

#include "library/SDPhotosHelper.h"
#include "platform/foundation/Log.h"

namespace orvo {

using platform::foundation::dlog;
using platform::foundation::Error;
using platform::foundation::Result;

namespace {

// Album saves, one at a time in the order handed over: a second save must not look for the
// album before the first has created it, or the library would get two albums of one title.
class AlbumSaveLine {
public:
    // A function-local static: created on first use and alive until exit, so capturing this in
    // run's callbacks is sound.
    static AlbumSaveLine& shared() {
        static AlbumSaveLine line;
        return line;
    }

    void push(Bytes data, CopyStoreDone done) {
        {
            std::lock_guard lock(mutex_);
            pending_.push_back({std::move(data), std::move(done)});
            // When a save is already running, the new job just waits in the queue; the running
            // chain reaches it through next().
            if (busy_) return;
            busy_ = true;
        }
        // Called outside the lock, so done and the helper's callbacks never run while the mutex is
        // held.
        next();
    }

private:
    struct Job {
        Bytes data;
        CopyStoreDone done;
    };

    void next() {
        Job job;
        {
            std::lock_guard lock(mutex_);
            // An empty queue clears busy_ under the same lock as push, so a job pushed at that
            // moment starts its own chain.
            if (pending_.empty()) {
                busy_ = false;
                return;
            }
            job = std::move(pending_.front());
            pending_.pop_front();
        }
        // The job is shared because both the album callback and the save callbacks capture it.
        run(std::make_shared<Job>(std::move(job)));
    }

    void run(std::shared_ptr<Job> job) {
        // Each path below calls finish exactly once, so done runs once per job and only then does
        // the next job start.
        auto finish = [this, job](Result<std::string> outcome) {
            job->done(std::move(outcome));
            next();
        };
        SDPhotosHelper::createAlbumIfNeeded(kProductAlbumTitle, [job, finish](bool success,
                                                                             std::optional<Error> error) {
            if (!success) {
                // Without an error object the failure is reported as an Error with domain
                // "Develop" and code 1.
                const std::string why = error ? error->description : "the album could not be created";
                dlog("Error creating album: ", why);
                finish(error.value_or(Error{"Develop", 1, why}));
                return;
            }
            dlog("Album created successfully.");
            // The album lookup and the save both run for every job, so each save finds the album
            // the previous one created.
            SDPhotosHelper::saveImageData(
                job->data, kProductAlbumTitle,
                [finish](const std::string& identifier) {
                    dlog("Saved ok!");
                    finish(identifier);
                },
                [finish](std::optional<Error> error) {
                    dlog("Failed to save");
                    // A failure without an error becomes an Error with domain "Develop" and code
                    // 2.
                    finish(error.value_or(Error{"Develop", 2, "the library did not save the photo"}));
                });
        });
    }

    std::mutex mutex_;
    std::deque<Job> pending_;
    // True from the moment a job is taken until the queue is found empty.
    bool busy_ = false;
};

}  // namespace

CopyStore albumStore() {
    // The SavedCopy argument is not used; every copy goes to the same album.
    return [](Bytes data, const SavedCopy&, CopyStoreDone done) {
        AlbumSaveLine::shared().push(std::move(data), std::move(done));
    };
}

void installAlbumStore() { setDefaultCopyStore(albumStore()); }

}  // namespace orvo
