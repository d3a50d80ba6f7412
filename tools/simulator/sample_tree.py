# The simulator's tree of monitored objects: a fixed, generated sample of a few hundred
# containers, nodes and interfaces, plus the queries the object endpoints answer.
from __future__ import annotations

import threading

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


class ObjectTree:
    """Objects by id. Each object is the dict sent on the wire:
    {"id", "name", "class", "status", "parents"}. Safe to change from the test thread."""

    def __init__(self, populate: bool = True):
        self._lock = threading.Lock()
        self.objects: dict[int, dict] = {}
        # Ids whose object and children lists answer 403.
        self.denied: set[int] = set()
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
                if id in obj["parents"]:
                    obj["parents"].remove(id)

    def deny(self, id: int) -> None:
        self.denied.add(id)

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
        return self.objects.get(id)

    def children(self, parent_id: int) -> list[dict]:
        """Children in descending id order: deliberately not sorted by name, so clients must sort."""
        with self._lock:
            if parent_id == 0:
                found = [o for o in self.objects.values() if not o["parents"]]
            else:
                found = [o for o in self.objects.values() if parent_id in o["parents"]]
        return sorted(found, key=lambda o: o["id"], reverse=True)

    def search(self, text: str) -> list[dict]:
        """Objects whose name contains text, ignoring case (Unicode-aware), in id order."""
        needle = text.casefold()
        with self._lock:
            return [o for o in sorted(self.objects.values(), key=lambda o: o["id"]) if needle in o["name"].casefold()]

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
