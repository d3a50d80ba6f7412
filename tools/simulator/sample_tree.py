# SPDX-License-Identifier: Apache-2.0
# The simulator's tree of monitored objects: a fixed, generated sample of a few hundred
# containers, nodes and interfaces, plus the queries the object endpoints answer.
from __future__ import annotations

import json
import threading
from dataclasses import dataclass
from typing import Any, Callable

# Status codes the server reports; 99 is deliberately outside the known range.
UNKNOWN_STATUS = 99

# (site name, short code) per region; "Paris/Nord" carries a slash in its name.
_REGIONS = [
    ("Europe", [("Zürich", "zrh"), ("London Office", "lon"), ("Paris/Nord", "par"), ("Berlin", "ber")]),
    ("North America", [("New York", "nyc"), ("Toronto", "yyz")]),
    ("Asia Pacific", [("Tokyo", "tyo"), ("Sydney", "syd")]),
]
_ROLES = ["core", "edge", "srv", "srv", "ap", "ups"]
_INTERFACES = ["lo", "eth0", "eth1", "eth2"]


def _has_parent(obj: dict, parent_id: int) -> bool:
    # Only integer entries count: "parents" may hold strings, reals or nulls on purpose.
    return any(type(p) is int and p == parent_id for p in obj["parents"])


def _encode(value: Any) -> bytes:
    return json.dumps(value, ensure_ascii=False).encode()


@dataclass
class _Bulk:
    """Many children of one parent, made on demand: ids first..first+count-1."""
    parent: int
    first: int
    count: int
    name: Callable[[int], str]
    object_class: str
    statuses: tuple
    encoded: bytes = b""  # the list items in descending id order, without brackets

    def make(self, id: int) -> dict:
        n = id - self.first
        return {"id": id, "name": self.name(n + 1), "class": self.object_class,
                "status": self.statuses[n % len(self.statuses)], "parents": [self.parent]}


class ObjectTree:
    """Objects by id. Each object is the dict sent on the wire:
    {"id", "name", "class", "status", "parents"}. Safe to change from the test thread."""

    def __init__(self, populate: bool = True):
        self._lock = threading.Lock()
        self.objects: dict[int, dict] = {}
        # Ids whose object and children lists answer 403.
        self.denied: set[int] = set()
        # Ids that answer 404 although they are still listed under their parents.
        self.hidden: set[int] = set()
        self._bulk: list[_Bulk] = []
        self.raw_children: dict[int, list] = {}  # parent id -> odd list items appended after the others
        self.raw_objects: dict[int, Any] = {}  # id -> body of GET /v1/objects/<id>
        self._next_id = 1
        if populate:
            self._populate()

    # ---- building -------------------------------------------------------------------
    def add(self, name: str, object_class: str, parents=(), status: int = 0, id: int | None = None) -> dict:
        with self._lock:
            if id is None:
                id = self._next_id
            self._next_id = max(self._next_id, id + 1)
            obj = {"id": id, "name": name, "class": object_class, "status": status, "parents": list(parents)}
            self.objects[id] = obj
            return obj

    def remove(self, id: int) -> None:
        """Remove an object; its children lose it as a parent (and become top-level if orphaned)."""
        with self._lock:
            self.objects.pop(id, None)
            for obj in self.objects.values():
                if _has_parent(obj, id):
                    obj["parents"] = [p for p in obj["parents"] if not (type(p) is int and p == id)]

    def deny(self, id: int) -> None:
        """The object and its children list answer 403."""
        self.denied.add(id)

    def hide(self, id: int) -> None:
        """The object and its children list answer 404; it stays listed under its parents."""
        self.hidden.add(id)

    def set_parents(self, id: int, parents: list) -> dict:
        """Replace the "parents" list as sent, any JSON values allowed (cycles, strings,
        reals, nulls); only integers make it a child in lists."""
        with self._lock:
            self.objects[id]["parents"] = list(parents)
            return self.objects[id]

    def build(self, parent: int = 0, depth: int = 2, fanout: int = 3, name="node-{path}",
              object_class=None, statuses=(0,)) -> list[dict]:
        """A subtree under parent (0: top level): fanout children per object, depth levels.
        name: format with {path} ("2.1.3"), {level} (1 = top), {index} (1-based) and
        {parent} (parent's name), or a callable(level, index, parent_obj) -> str.
        object_class: a text, a callable(level) -> str, or None (Container inside, Node at
        the last level). statuses are used in turn. Returns the new objects, parents first."""
        made: list[dict] = []
        counter = [0]

        def grow(parent_obj, path, level):
            for index in range(1, fanout + 1):
                here = f"{path}.{index}" if path else str(index)
                if callable(name):
                    text = name(level, index, parent_obj)
                else:
                    text = name.format(path=here, level=level, index=index,
                                       parent=parent_obj["name"] if parent_obj else "")
                if callable(object_class):
                    cls = object_class(level)
                else:
                    cls = object_class or ("Node" if level == depth else "Container")
                obj = self.add(text, cls, [parent_obj["id"]] if parent_obj else [],
                               status=statuses[counter[0] % len(statuses)])
                counter[0] += 1
                made.append(obj)
                if level < depth:
                    grow(obj, here, level + 1)

        grow(self.get(parent) if parent else None, "", 1)
        return made

    def chain(self, length: int, parent: int = 0, name: str = "level-{index}", object_class: str = "Container") -> list[dict]:
        """length objects, each the only child of the one before (the first under parent);
        returns them from the top down."""
        made = []
        for index in range(1, length + 1):
            up = [made[-1]["id"]] if made else ([parent] if parent else [])
            made.append(self.add(name.format(index=index), object_class, up))
        return made

    def bulk(self, parent: int, count: int, name="host-{index:06d}", object_class: str = "Node",
             statuses=(0,)) -> range:
        """count children of parent, cheap to make and served from pre-encoded JSON (100,000
        take well under a second and list as ~9 MB). name: format with {index} (1-based) or
        a callable(index) -> str. Returns their id range."""
        namer = name if callable(name) else (lambda i: name.format(index=i))
        with self._lock:
            first = self._next_id
            self._next_id += count
            group = _Bulk(parent, first, count, namer, object_class, tuple(statuses))
            items = []
            cls = _encode(object_class).decode()
            for id in range(first + count - 1, first - 1, -1):
                n = id - first
                items.append(f'{{"id": {id}, "name": {json.dumps(namer(n + 1), ensure_ascii=False)}, '
                             f'"class": {cls}, "status": {group.statuses[n % len(group.statuses)]}, '
                             f'"parents": [{parent}]}}')
            group.encoded = ", ".join(items).encode()
            self._bulk.append(group)
        return range(first, first + count)

    def add_raw(self, value: Any, parent: int = 0, id: int | None = None) -> None:
        """Append any JSON value (an object with odd fields, a number, ...) to parent's
        children list; with id, GET /v1/objects/<id> answers it too."""
        with self._lock:
            self.raw_children.setdefault(parent, []).append(value)
            if id is not None:
                self.raw_objects[id] = value

    def _populate(self) -> None:
        add = self.add
        network = add("Entire Network", "Network")
        services = add("Infrastructure Services", "ServiceRoot")
        templates = add("Templates", "TemplateRoot")
        add("Dashboards", "DashboardRoot")  # stays empty
        zone = add("Zone 0", "Zone", [network["id"]])
        for name in ("Generic Linux", "Cisco Switch", "UPS Monitoring"):
            add(name, "Template", [templates["id"]])

        counter = 0
        first_nodes = []
        for region, sites in _REGIONS:
            region_obj = add(region, "Container", [services["id"]])
            for site, code in sites:
                site_obj = add(site, "Container", [region_obj["id"]])
                for n, role in enumerate(_ROLES, start=1):
                    node = add(f"{code}-{role}-{n:02d}", "Node", [site_obj["id"]], status=counter % 9)
                    counter += 1
                    if n == 1:
                        first_nodes.append(node)
                    for i, ifname in enumerate(_INTERFACES):
                        add(ifname, "Interface", [node["id"]], status=(counter + i) % 9 if i == 3 else 0)

        # Awkward names for path and matching tests.
        zurich = self.find("Zürich")[0]
        gateway = add("Zürich Gateway", "Node", [zurich["id"]], status=3)
        add("eth0", "Interface", [gateway["id"]])
        lab = add("Lab", "Container", [services["id"]])
        omega = add("Ωmega", "Node", [lab["id"]], status=8)
        add("eth0", "Interface", [omega["id"]])
        add("router\\edge", "Node", [lab["id"]], status=4)
        add("Node A", "Node", [lab["id"]], status=1)
        add("node a", "Node", [lab["id"]], status=2)
        add("web server 1", "Node", [lab["id"]], status=0)
        add("legacy-ups", "Node", [lab["id"]], status=UNKNOWN_STATUS)
        # The first node of every site is also listed under the network zone (two parents).
        for node in first_nodes[:2]:
            node["parents"].append(zone["id"])

    # ---- queries --------------------------------------------------------------------
    def get(self, id: int) -> dict | None:
        obj = self.objects.get(id)
        if obj is None:
            for group in self._bulk:
                if group.first <= id < group.first + group.count:
                    return group.make(id)
        return obj

    def _top_level(self, obj: dict) -> bool:
        return not any(type(p) is int for p in obj["parents"])

    def children(self, parent_id: int) -> list[dict]:
        """Children in descending id order: deliberately not sorted by name, so clients must
        sort. Odd items of add_raw are left out."""
        with self._lock:
            if parent_id == 0:
                found = [o for o in self.objects.values() if self._top_level(o)]
            else:
                found = [o for o in self.objects.values() if _has_parent(o, parent_id)]
            for group in self._bulk:
                if group.parent == parent_id:
                    found.extend(group.make(i) for i in range(group.first, group.first + group.count))
        return sorted(found, key=lambda o: o["id"], reverse=True)

    def children_json(self, parent_id: int) -> bytes:
        """The children list as sent: descending ids, bulk children pre-encoded, odd items last."""
        with self._lock:
            if parent_id == 0:
                found = [o for o in self.objects.values() if self._top_level(o)]
            else:
                found = [o for o in self.objects.values() if _has_parent(o, parent_id)]
            items = [(o["id"], _encode(o)) for o in found]
            items += [(g.first + g.count - 1, g.encoded) for g in self._bulk if g.parent == parent_id and g.count]
            raw = [_encode(v) for v in self.raw_children.get(parent_id, [])]
        items.sort(key=lambda item: item[0], reverse=True)
        return b"[" + b", ".join([data for _, data in items] + raw) + b"]"

    def search(self, text: str) -> list[dict]:
        """Objects whose name contains text, ignoring case (Unicode-aware), in id order."""
        needle = text.casefold()
        with self._lock:
            found = [o for o in self.objects.values() if needle in o["name"].casefold()]
            for group in self._bulk:
                found.extend(group.make(i) for i in range(group.first, group.first + group.count)
                             if needle in group.name(i - group.first + 1).casefold())
        return sorted(found, key=lambda o: o["id"])

    def find(self, name: str) -> list[dict]:
        """Objects with exactly this name, in id order."""
        return [o for o in sorted(self.objects.values(), key=lambda o: o["id"]) if o["name"] == name]

    def walk(self, *names: str) -> dict:
        """The object reached from the top level through children with exactly these names."""
        parent = 0
        obj = None
        for name in names:
            matches = [o for o in self.children(parent) if o["name"] == name]
            if len(matches) != 1:
                raise KeyError(f"no unique object {name!r} under {parent}")
            obj = matches[0]
            parent = obj["id"]
        if obj is None:
            raise KeyError("walk() needs at least one name")
        return obj
