"""Checks the Grafana dashboard's structure, and that its tests
(dashboard.test.yml) hold exactly its queries with the variables filled in.

usage: dashboard.py DASHBOARD_JSON TEST_YML; prints one line per fault.
"""
import json
import re
import sys

DATASOURCE = {"type": "prometheus", "uid": "${datasource}"}
# What the tests put in place of each variable the queries use.
TEST_VALUES = {"job": "node"}
# A test's query on one line in single quotes, as YAML writes them.
TEST_EXPR = re.compile(r"^\s*-?\s*expr: '((?:[^']|'')*)'\s*$")
VARIABLE = re.compile(r"\$(?:\{(\w+)\}|(\w+))")
INSTANCE_MATCHER = re.compile(r"\binstance\s*(=~|!~|!=|=)")

faults = []


def fault(message):
    faults.append(message)


def panels_of(dashboard):
    for panel in dashboard.get("panels", []):
        yield panel
        yield from panel.get("panels", [])


def datasources(node):
    """Every value of a "datasource" key, anywhere."""
    if isinstance(node, dict):
        for key, value in node.items():
            if key == "datasource":
                yield value
            yield from datasources(value)
    elif isinstance(node, list):
        for item in node:
            yield from datasources(item)


def check_structure(dashboard):
    for key in ("uid", "title"):
        if not isinstance(dashboard.get(key), str) or not dashboard[key]:
            fault(f"the dashboard has no {key}")
    variables = dashboard.get("templating", {}).get("list", [])
    if not any(v.get("name") == "datasource" and v.get("type") == "datasource" and v.get("query") == "prometheus"
               for v in variables):
        fault("templating has no variable 'datasource' of type datasource for prometheus")
    for value in datasources(dashboard):
        if value != DATASOURCE:
            fault(f"a datasource other than ${{datasource}}: {json.dumps(value)}")
    ids = set()
    for panel in panels_of(dashboard):
        name = f"panel {panel.get('id')} '{panel.get('title')}'"
        if panel.get("id") in ids:
            fault(f"{name}: its id is taken")
        ids.add(panel.get("id"))
        if panel.get("datasource") != DATASOURCE:
            fault(f"{name}: no datasource ${{datasource}}")
        position = panel.get("gridPos", {})
        if not all(isinstance(position.get(k), int) for k in "hwxy"):
            fault(f"{name}: gridPos needs h, w, x and y")
        elif position["x"] + position["w"] > 24:
            fault(f"{name}: wider than the 24 columns")
        if panel.get("type") != "row" and not panel.get("targets"):
            fault(f"{name}: no query")
        for target in panel.get("targets", []):
            if target.get("datasource") != DATASOURCE:
                fault(f"{name}, query {target.get('refId')}: no datasource ${{datasource}}")
    return {v.get("name") for v in variables}


def filled_in(expr, variables, where):
    def value(match):
        name = match.group(1) or match.group(2)
        if name not in variables:
            fault(f"{where}: ${name} is no variable of the dashboard")
        elif name not in TEST_VALUES:
            fault(f"{where}: no test value for ${name} in dashboard.py")
        return TEST_VALUES.get(name, match.group(0))
    return VARIABLE.sub(value, expr)


def dashboard_queries(dashboard, variables):
    queries = {}
    for panel in panels_of(dashboard):
        for target in panel.get("targets", []):
            where = f"panel '{panel.get('title')}', query {target.get('refId')}"
            expr = target.get("expr", "")
            if INSTANCE_MATCHER.search(expr):
                fault(f"{where}: picks instances itself: {expr}")
            queries.setdefault(filled_in(expr, variables, where), where)
    return queries


def tested_queries(test_file):
    queries = set()
    with open(test_file, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            if re.match(r"^\s*-?\s*expr:", line):
                match = TEST_EXPR.match(line)
                if match:
                    queries.add(match.group(1).replace("''", "'"))
                else:
                    fault(f"{test_file}:{number}: write the expr on one line in single quotes")
    return queries


def main(dashboard_file, test_file):
    try:
        with open(dashboard_file, encoding="utf-8") as text:
            dashboard = json.load(text)
    except (OSError, ValueError) as error:
        fault(f"{dashboard_file}: {error}")
        return
    variables = check_structure(dashboard)
    queries = dashboard_queries(dashboard, variables)
    tested = tested_queries(test_file)
    for expr, where in queries.items():
        if expr not in tested:
            fault(f"{where}: no test: {expr}")
    for expr in sorted(tested - queries.keys()):
        fault(f"a test of a query the dashboard does not have: {expr}")


if __name__ == "__main__":
    main(*sys.argv[1:])
    for message in faults:
        print(message)
    sys.exit(1 if faults else 0)
