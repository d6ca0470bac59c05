#include "foundation/ISingleton.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace vorlan {
namespace {

// Owns the registered singletons and deletes them at exit. The list itself is never destroyed,
// so a service first used while the process is already ending still has a list to join (it is
// then simply not deleted).
class SingletonList {
public:
    void add(ISingleton* object) {
        std::lock_guard<std::mutex> guard(_mutex);
        if (!_registered) {
            std::atexit(&SingletonList::destroyAll);
            _registered = true;
        }
        _objects.push_back(object);
    }

    static void destroyAll();

private:
    std::mutex _mutex;
    std::vector<ISingleton*> _objects;
    bool _registered = false;
};

SingletonList& singletons() {
    static SingletonList* list = new SingletonList();
    return *list;
}

void SingletonList::destroyAll() {
    SingletonList& list = singletons();
    std::vector<ISingleton*> objects;
    {
        std::lock_guard<std::mutex> guard(list._mutex);
        objects.swap(list._objects);
    }
    for (ISingleton* object : objects) delete object;
}

}  // namespace

ISingleton::ISingleton() { singletons().add(this); }

}  // namespace vorlan
