# SPDX-License-Identifier: Apache-2.0
# Session routes of the simulated server: log in and check the session.
from __future__ import annotations

import simulator
from simulator import reply

SERVER_VERSION = "7.0.5"


def login(sim, req):
    body = req.json
    if not isinstance(body, dict) or not isinstance(body.get("username"), str) \
            or not isinstance(body.get("password"), str):
        return reply.json(400, {"reason": simulator.REASON_MALFORMED})
    name, password = body["username"], body["password"]
    user = sim.users.get(name)
    if user is None or user["password"] != password:
        return reply.json(401, {"reason": simulator.REASON_BAD_CREDENTIALS})
    if user["methods"]:
        # The password was right; a second factor is needed, which is a separate dialogue.
        return reply.json(403, {"methods": list(user["methods"])})
    token = sim.issue_login_token(name)
    return reply.json(200, {"token": token})


def status(sim, req):
    return reply.json(200, {"serverVersion": SERVER_VERSION, "serverName": "Orvane Simulator",
                            "userName": req.user})


def register(sim) -> None:
    sim.add_route("POST", r"/v1/login", login, auth=False)
    sim.add_route("GET", r"/v1/status", status)
