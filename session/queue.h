// The files to play, in order: one of them is the file open; Next and Previous move through the
// rest, Loop going round; a file that would not open is marked with its reason and passed over.
#pragma once

#include "field/ambisonics.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace session {

class Queue {
  public:
    struct Entry {
        std::string name;    // as given: bytes
        std::string problem; // why it would not open; empty: none known
        // Why it cannot follow the file before it with no gap (the device opens again for it);
        // empty: it can, or nobody asked.
        std::string reopens;
        // What its header says, for the list: none until read, or when it would not open.
        struct Facts {
            int channels = 0, rate = 0, channelformat = 0;
            field::Layout layout = field::Layout::plain;
            double seconds = 0;
        };
        std::optional<Facts> facts;
    };

    // The whole queue, none of it open yet.
    void replace(const std::vector<std::string>& names);
    void add(const std::vector<std::string>& names); // at its end
    void remove(std::size_t at);                     // the open one too: then none is
    void move(std::size_t from, std::size_t to);
    void clear() { replace({}); }

    const std::vector<Entry>& entries() const { return list; }
    std::size_t size() const { return list.size(); }
    std::optional<std::size_t> current() const { return open; }
    void setcurrent(std::size_t at);
    void mark(std::size_t at, const std::string& problem);
    void reopensfor(std::size_t at, const std::string& why); // and no other entry
    void describe(std::size_t at, const Entry::Facts& facts);

    // The file after (before) the open one, passing over those marked; round from the end to the
    // start (and back) with loop; none when there is none.
    std::optional<std::size_t> next(bool loop) const;
    std::optional<std::size_t> previous(bool loop) const;
    // The same after another than the open one.
    std::optional<std::size_t> after(std::size_t at, bool loop) const;

  private:
    std::optional<std::size_t> step(int by, bool loop, std::optional<std::size_t> from) const;

    std::vector<Entry> list;
    std::optional<std::size_t> open;
};

} // namespace session
