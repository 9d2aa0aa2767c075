// The category list file reader.
#include "catlist.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "adm.h"
#include "kxapi.h"

namespace {

const char kCategory[] = "--Category:";
const char kOption[] = "--Option:";
const int kListStep = 5;

// The first LF and the first CR of the line each end it.
void cutLineEnds(char* line) {
    if (char* lf = std::strchr(line, '\n')) *lf = '\0';
    if (char* cr = std::strchr(line, '\r')) *cr = '\0';
}

bool permitted(const char* option, const char* permissions) {
    if (!permissions) return true;
    if (!std::strchr(option, ',')) return false;
    return INTshexp_cmp(option_program(option).c_str(), permissions) == 0;
}

// A growing NULL-terminated list of T*: room for 5, then 5 more each time
// it is full (one slot always holds the NULL).
template <typename T>
class NullList {
public:
    NullList() : items_(static_cast<T**>(std::calloc(kListStep, sizeof(T*)))), room_(kListStep) {}
    void push(T* item) {
        if (count_ + 1 >= room_) {
            T** grown = static_cast<T**>(std::realloc(items_, (room_ + kListStep) * sizeof(T*)));
            if (!grown) return;
            items_ = grown;
            for (size_t i = room_; i < room_ + kListStep; ++i) items_[i] = nullptr;
            room_ += kListStep;
        }
        items_[count_++] = item;
    }
    T* pop() {
        T* item = items_[--count_];
        items_[count_] = nullptr;
        return item;
    }
    size_t count() const { return count_; }
    T* back() const { return items_[count_ - 1]; }
    T** release() { return items_; }

private:
    T** items_;
    size_t room_;
    size_t count_ = 0;
};

// Every list handed out, so that they stay reachable until the process exits.
std::vector<void*>& keptLists() {
    static auto* kept = new std::vector<void*>;
    return *kept;
}

// The options of a category being read; each category's list is built
// with new_strlist/grow_strlist, which keep their blocks until exit.
struct Building {
    catstruct* cat;
    int room;
    int count;
};

}  // namespace

std::string option_program(const std::string& option) {
    std::string program = option.substr(0, option.find(','));
    return program.substr(0, program.find('?'));
}

size_t catlist_count(catstruct** cats) {
    size_t n = 0;
    while (cats && cats[n]) ++n;
    return n;
}

catstruct** read_catlist(FILE* f, const char* permissions) {
    NullList<catstruct> cats;
    std::vector<Building> building;  // parallel to cats
    char line[1024];
    while (std::fgets(line, sizeof line, f)) {
        if (line[0] == ';' || line[0] == '\n' || line[0] == '\r') continue;
        if (std::strncmp(line, kCategory, sizeof kCategory - 1) == 0) {
            cutLineEnds(line);
            char* text = std::strchr(line, ':') + 1;
            char* comma = std::strchr(text, ',');
            if (!comma) continue;
            if (cats.count() > 0 && building.back().count == 0) {
                std::free(cats.pop());
                building.pop_back();
            }
            *comma = '\0';
            auto* cat = static_cast<catstruct*>(std::calloc(1, sizeof(catstruct)));
            cat->id = strdup(text);
            cat->label = strdup(comma + 1);
            cat->options = new_strlist(kListStep);
            keptLists().push_back(cat->id);
            keptLists().push_back(cat->label);
            cats.push(cat);
            building.push_back({cat, kListStep, 0});
        } else if (std::strncmp(line, kOption, sizeof kOption - 1) == 0) {
            cutLineEnds(line);
            if (cats.count() == 0) continue;
            const char* option = std::strchr(line, ':') + 1;
            if (!permitted(option, permissions)) continue;
            Building& b = building.back();
            if (b.count + 1 >= b.room) {
                b.room += kListStep;
                b.cat->options = grow_strlist(b.cat->options, b.room);
            }
            char* copy = strdup(option);
            keptLists().push_back(copy);
            b.cat->options[b.count++] = copy;
        }
    }
    if (cats.count() > 0 && building.back().count == 0) std::free(cats.pop());
    catstruct** list = cats.release();
    keptLists().push_back(list);
    for (size_t i = 0; list[i]; ++i) keptLists().push_back(list[i]);
    return list;
}
