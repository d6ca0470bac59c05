#include "foundation/ISingleton.h"

#include <mutex>
#include <vector>

namespace vorlan {
namespace {

// Owns the registered singletons; its destructor runs at exit like any other static.
class SingletonList {
public:
    ~SingletonList() {
        std::vector<ISingleton*> objects;
        {
            std::lock_guard<std::mutex> guard(_mutex);
            objects.swap(_objects);
        }
        for (ISingleton* object : objects) delete object;
    }

    void add(ISingleton* object) {
        std::lock_guard<std::mutex> guard(_mutex);
        _objects.push_back(object);
    }

private:
    std::mutex _mutex;
    std::vector<ISingleton*> _objects;
};

SingletonList& singletons() {
    static SingletonList list;
    return list;
}

}  // namespace

ISingleton::ISingleton() { singletons().add(this); }

}  // namespace vorlan
