// Worker threads for the searches of one estimate.
//
// The threads are std::thread, not OpenMP: the host process may carry an
// OpenMP runtime of its own, and two in one process do not mix. Workers
// never call the host. A thread that cannot be started leaves its share to
// the others (down to the calling thread alone); an exception in any worker
// stops the others at their next chunk and is rethrown on the calling
// thread once they have all ended, so none ever leaves a worker.
#ifndef ARVEL_WORKERS_H
#define ARVEL_WORKERS_H

#include <atomic>
#include <cstddef>
#include <exception>
#include <system_error>
#include <vector>

#ifndef ARVEL_NO_THREADS
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace arvel {

// The number of threads for an estimate over n samples: ARVEL_NUM_THREADS
// if it is a positive whole number, else OMP_NUM_THREADS if it is one, else
// the number of CPUs this process may run on (its affinity mask on Linux);
// read afresh on each call, and never more than one thread per
// kSamplesPerThread samples, at least 1.
unsigned threadCount(std::size_t n);
const std::size_t kSamplesPerThread = 2048;

// The value of the environment variable name if it is a positive whole
// number (digits alone; 256 for any larger), else 0. On Windows the
// process's environment block is read, which the host's setenv changes,
// rather than the C runtime's copy of it.
unsigned fromEnvironment(const char* name);

// The link of a long call to whoever made it (the host, through the
// gateway), used from the calling thread alone: whether the caller asks the
// call to stop, and how far the call has come. Workers never call it; they
// see a stop through their shared flag.
class CallMonitor {
public:
    virtual ~CallMonitor() = default;
    // Whether the call is to stop. Polled between chunks of work.
    virtual bool stopRequested() = 0;
    // done of total units of the stage ("tree", "search", "counts") are
    // handed out; each pass of a stage reports its start with done = 0.
    virtual void progress(const char* stage, std::size_t done,
                          std::size_t total) = 0;
};

// Thrown out of a call whose monitor asked it to stop, once every worker
// has ended and everything the call held is released.
class Interrupted : public std::exception {
public:
    const char* what() const noexcept override { return "interrupted"; }
};

// Makes monitor the monitor of the calls made on this thread while the
// scope lives. The threads the calls start have none. One thread at a time
// makes monitored calls, as a host calls its modules.
class MonitorScope {
public:
    explicit MonitorScope(CallMonitor* monitor);
    ~MonitorScope();
    MonitorScope(const MonitorScope&) = delete;
    MonitorScope& operator=(const MonitorScope&) = delete;
    // The monitor of this thread, or null.
    static CallMonitor* current();

private:
    CallMonitor* previous_;
    bool active_ = true;
#ifndef ARVEL_NO_THREADS
    std::thread::id previousThread_;
#endif
};

// The first failure of a set of workers, and the flag that tells the others
// to stop. On a thread with a monitor, stopped() also asks it, and a stop
// it requests is recorded as Interrupted.
class WorkerFailure {
public:
    bool stopped()
    {
        if (!stop_.load(std::memory_order_relaxed)) {
            CallMonitor* monitor = MonitorScope::current();
            if (monitor != nullptr && monitor->stopRequested())
                record(std::make_exception_ptr(Interrupted()));
        }
        return stop_.load(std::memory_order_relaxed);
    }
    void record(std::exception_ptr e) noexcept
    {
        if (!claimed_.exchange(true)) first_ = e;
        stop_.store(true, std::memory_order_relaxed);
    }
    // Tells the others to stop, for a failure that is not recorded here.
    void requestStop() noexcept { stop_.store(true, std::memory_order_relaxed); }
    // On the calling thread, after every worker has ended.
    void rethrow() const
    {
        if (first_) std::rethrow_exception(first_);
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> claimed_{false};
    std::exception_ptr first_;
};

#ifndef ARVEL_NO_THREADS
// The started threads of a set of workers that have ended. The calling
// thread of a monitored call waits for them here rather than in join
// alone, asking its monitor every 20 ms, so that a stop asked while the
// last chunks run reaches them at once.
class Endings {
public:
    // At the end of each started thread.
    void ended() noexcept
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++count_;
        }
        changed_.notify_all();
    }
    // Until count threads have ended, on a monitored calling thread.
    void await(std::size_t count, WorkerFailure& failure)
    {
        if (MonitorScope::current() == nullptr) return;
        std::unique_lock<std::mutex> lock(mutex_);
        while (count_ < count) {
            // On the system clock: libstdc++ waits on the steady clock with
            // a function of glibc 2.34, which Arvel.mexa64 may not ask for.
            changed_.wait_until(lock, std::chrono::system_clock::now() +
                                          std::chrono::milliseconds(20));
            failure.stopped();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t count_ = 0;
};
#endif

// Thrown where a task sees that another has failed and stops: the failure
// itself is recorded in the WorkerFailure they share.
struct WorkerStopped {};

// One task on another thread, beside the caller's own work, for a divide
// and conquer such as the tree's build. Should the thread not start, the
// task runs at once on the calling thread. The thread is always joined
// before the fork is left, and its failure stops the others: unwinding past
// a fork tells the others to stop, then waits for its thread.
class Fork {
public:
    explicit Fork(WorkerFailure& failure) : failure_(failure) {}
    Fork(const Fork&) = delete;
    Fork& operator=(const Fork&) = delete;
    ~Fork()
    {
        if (!joined_) {
            failure_.requestStop();
            join();
        }
    }
    template <class Work>
    void start(Work work)
    {
#ifndef ARVEL_NO_THREADS
        WorkerFailure& failure = failure_;
        Endings& endings = endings_;
        auto body = [work, &failure, &endings]() noexcept {
            try {
                work();
            } catch (const WorkerStopped&) {
                // stopped by another failure, which is recorded
            } catch (...) {
                failure.record(std::current_exception());
            }
            endings.ended();
        };
        try {
            thread_ = std::thread(body);
            return;
        } catch (const std::system_error&) {
            // no thread: run here
        }
#endif
        work();
    }
    // Waits for the thread; a failure there stops the caller's work too.
    void finish()
    {
#ifndef ARVEL_NO_THREADS
        if (thread_.joinable()) endings_.await(1, failure_);
#endif
        join();
        if (failure_.stopped()) throw WorkerStopped();
    }

private:
    void join()
    {
        joined_ = true;
#ifndef ARVEL_NO_THREADS
        if (thread_.joinable()) thread_.join();
#endif
    }
    WorkerFailure& failure_;
    bool joined_ = false;
#ifndef ARVEL_NO_THREADS
    Endings endings_;
    std::thread thread_;
#endif
};

// Hands out chunks [begin, end) of [0, count) to whichever worker asks,
// until they are all out or the workers are to stop. On the calling thread
// of a monitored call, each chunk taken reports the stage's progress.
class Chunks {
public:
    // Made on the calling thread, where it reports the pass's start.
    Chunks(std::size_t count, std::size_t size, const char* stage)
        : count_(count), size_(size), stage_(stage)
    {
        if (CallMonitor* monitor = MonitorScope::current())
            monitor->progress(stage_, 0, count_);
    }
    bool next(WorkerFailure& failure, std::size_t& begin, std::size_t& end)
    {
        if (failure.stopped()) return false;
        begin = next_.fetch_add(size_, std::memory_order_relaxed);
        if (begin >= count_) return false;
        end = count_ - begin < size_ ? count_ : begin + size_;
        if (CallMonitor* monitor = MonitorScope::current())
            monitor->progress(stage_, begin, count_);
        return true;
    }

private:
    std::atomic<std::size_t> next_{0};
    std::size_t count_;
    std::size_t size_;
    const char* stage_;
};

// Whether a worker goes on with the i-th query (from 0) of its chunk: at
// every 256th it asks failure.stopped() too, so that a stop ends a chunk of
// slow queries early.
inline bool goOn(WorkerFailure& failure, std::size_t i)
{
    return (i & 255) != 255 || !failure.stopped();
}

// Runs work(failure) on up to `threads` workers: the calling thread and
// threads - 1 started ones. work must return once failure.stopped(), which
// it asks between chunks (Chunks::next).
template <class Work>
void runWorkers(unsigned threads, Work&& work)
{
    WorkerFailure failure;
    auto body = [&]() noexcept {
        try {
            work(failure);
        } catch (...) {
            failure.record(std::current_exception());
        }
    };
#ifndef ARVEL_NO_THREADS
    std::vector<std::thread> started;
    Endings endings;
    auto startedBody = [&]() noexcept {
        body();
        endings.ended();
    };
    if (threads > 1) started.reserve(threads - 1);
    for (unsigned t = 1; t < threads; ++t) {
        try {
            started.emplace_back(startedBody);
        } catch (const std::system_error&) {
            break;  // no more threads: the others do their share
        } catch (...) {
            failure.record(std::current_exception());
            break;
        }
    }
    if (!failure.stopped()) body();
    if (!started.empty()) endings.await(started.size(), failure);
    for (std::thread& t : started) t.join();
#else
    (void)threads;
    body();
#endif
    failure.rethrow();
}

}  // namespace arvel

#endif
