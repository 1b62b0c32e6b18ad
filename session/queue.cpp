/*
 * Holds the play list as a vector of entries beside an optional index of the open one. Edits that
 * shift entries correct that index, so it names the same file afterwards or none. Stepping reads
 * both and skips entries marked with a problem, changing nothing itself.
 */
#include "session/queue.h"

namespace session {

void Queue::replace(const std::vector<std::string>& names) {
    list.clear();
    open.reset();
    add(names);
}

void Queue::add(const std::vector<std::string>& names) {
    for (const std::string& n : names) list.push_back({n, {}, {}, {}});
}

void Queue::remove(std::size_t at) {
    if (at >= list.size()) return;
    list.erase(list.begin() + std::ptrdiff_t(at));
    if (!open) return;
    if (*open == at)
        open.reset();
    else if (*open > at)
        --*open;
}

// Both places are counted in the list as it stands, and the entry ends at exactly index to. With
// entry 2 open, moving 0 to 3 takes one entry from before the open one, which becomes 1.
void Queue::move(std::size_t from, std::size_t to) {
    if (from >= list.size() || to >= list.size() || from == to) return;
    Entry e = std::move(list[from]);
    list.erase(list.begin() + std::ptrdiff_t(from));
    list.insert(list.begin() + std::ptrdiff_t(to), std::move(e));
    // The open file stays the open one wherever it goes.
    if (!open) return;
    if (*open == from)
        open = to;
    else if (from < *open && to >= *open)
        --*open;
    else if (from > *open && to <= *open)
        ++*open;
}

void Queue::setcurrent(std::size_t at) {
    if (at < list.size()) open = at;
}

void Queue::mark(std::size_t at, const std::string& problem) {
    if (at < list.size()) list[at].problem = problem;
}

void Queue::describe(std::size_t at, const Entry::Facts& facts) {
    if (at < list.size()) list[at].facts = facts;
}

void Queue::reopensfor(std::size_t at, const std::string& why) {
    for (std::size_t i = 0; i < list.size(); ++i) list[i].reopens = i == at ? why : std::string();
}

std::optional<std::size_t> Queue::step(int by, bool loop, std::optional<std::size_t> from) const {
    const std::size_t n = list.size();
    if (n == 0) return std::nullopt;
    // With none open, Next starts at the first file and Previous at the last.
    long at = from ? long(*from) : (by > 0 ? -1 : long(n));
    // At most n entries are looked at, so a loop over marked files ends. The last one tried with
    // loop is the starting entry itself: a queue of one unmarked file gives that file again.
    for (std::size_t tried = 0; tried < n; ++tried) {
        at += by;
        if (at < 0 || at >= long(n)) {
            if (!loop) return std::nullopt;
            at = by > 0 ? 0 : long(n) - 1;
        }
        if (list[std::size_t(at)].problem.empty()) return std::size_t(at);
    }
    return std::nullopt;
}

std::optional<std::size_t> Queue::next(bool loop) const { return step(1, loop, open); }
std::optional<std::size_t> Queue::previous(bool loop) const { return step(-1, loop, open); }
std::optional<std::size_t> Queue::after(std::size_t at, bool loop) const {
    return step(1, loop, at);
}

} // namespace session
