# SPDX-License-Identifier: Apache-2.0
# Object routes of the simulated server: one object, children lists and name search.
from __future__ import annotations

import re

import simulator
from simulator import reply

REASON_NO_OBJECT = "Invalid object identifier"
REASON_DENIED = "Access denied"
REASON_NO_MATCH = "No matching objects found"


def _check(sim, object_id: int):
    if sim.objects.get(object_id) is None or object_id in sim.objects.hidden:
        return reply.json(404, {"reason": REASON_NO_OBJECT})
    if object_id in sim.objects.denied:
        return reply.json(403, {"reason": REASON_DENIED})
    return None


def get_object(sim, req, id):
    object_id = int(id)
    if object_id in sim.objects.raw_objects:
        return reply.json(200, sim.objects.raw_objects[object_id])
    return _check(sim, object_id) or reply.json(200, sim.objects.get(object_id))


def _list(sim, parent_id: int):
    return reply.text(200, sim.objects.children_json(parent_id), content_type="application/json")


def list_objects(sim, req):
    parent = req.query.get("parent")
    if parent is None:
        return _list(sim, 0)
    if not re.fullmatch(r"\d+", parent):
        return reply.json(400, {"reason": simulator.REASON_MALFORMED})
    parent_id = int(parent)
    if parent_id != 0:
        failed = _check(sim, parent_id)
        if failed:
            return failed
    return _list(sim, parent_id)


def search(sim, req):
    body = req.json
    if not isinstance(body, dict) or not isinstance(body.get("name"), str):
        return reply.json(400, {"reason": simulator.REASON_MALFORMED})
    found = sim.objects.search(body["name"])
    if not found:
        return reply.json(404, {"reason": REASON_NO_MATCH})
    return reply.json(200, found)


def register(sim) -> None:
    sim.add_route("GET", r"/v1/objects", list_objects)
    sim.add_route("GET", r"/v1/objects/(?P<id>\d+)", get_object)
    sim.add_route("POST", r"/v1/objects/search", search)
