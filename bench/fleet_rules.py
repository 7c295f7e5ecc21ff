#!/usr/bin/env python3
"""A simulated fleet for bench/fleet-rules: one Prometheus evaluates several
versions of the cpuslack rules side by side over the same hosts; this prints
each group's evaluation time and checks the first file's totals and alerts
against what every class of host should give.

The fleet is one exposition served on 127.0.0.1, every series labelled with
its host's instance and job and scraped with honor_labels, as many
node_exporters would give it. Values follow the clock of each request, so the
times the rules compare stay what the class says.
"""

import argparse
import http.server
import json
import pathlib
import re
import socket
import statistics
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request

MTIME = 'node_textfile_mtime_seconds'
PROM_FILE = '/var/lib/prometheus/node-exporter/cpuslack.prom'
SAVE_INTERVAL = 180
BOOT_SLEEP = 300
DAY = 86400

# name: (hosts per 1000, release, verdict). "new" hosts publish the owed-since
# time and their verdicts on their save time; "old" ones are 0.16.1, "older"
# ones 0.14.0, without the boot and pause gauges either. Verdicts: current
# (counted in the totals), not_saving, ahead, stale (textfile), no_answer,
# missing (no cpuslack), unjudged (a release the rules cannot judge).
CLASSES = {
    'healthy': (590, 'new', 'current'),
    'paused': (40, 'new', 'current'),
    'booting': (20, 'new', 'current'),
    'resuming': (20, 'new', 'current'),
    'skewed': (20, 'new', 'current'),
    'dead': (20, 'new', 'not_saving'),
    'unstarted': (10, 'new', 'not_saving'),
    'ahead': (10, 'new', 'ahead'),
    'frozen': (20, 'new', 'stale'),
    'no_answer': (10, 'new', 'no_answer'),
    'missing': (10, 'new', 'missing'),
    'old_healthy': (180, 'old', 'unjudged'),
    'old_paused': (10, 'old', 'unjudged'),
    'old_booting': (10, 'old', 'unjudged'),
    'old_dead': (10, 'old', 'unjudged'),
    'old_unstarted': (5, 'old', 'unjudged'),
    'old_ahead': (5, 'old', 'unjudged'),
    'older_healthy': (5, 'older', 'unjudged'),
    'older_dead': (5, 'older', 'unjudged'),
}
VERSIONS = {'new': '0.18.0', 'old': '0.16.1', 'older': '0.14.0'}


def fleet(hosts):
    """(instance, class, removable, cpus) of every host."""
    out = []
    for cls, (weight, _, _) in CLASSES.items():
        for i in range(hosts * weight // 1000):
            out.append((f'{cls}-{i:05d}', cls, i % 4, 4 + 4 * (i % 3)))
    return out


def host_values(cls, now):
    """The cpuslack gauges of a host of `cls` whose textfile the clock `now` (the server's) sees."""
    kind = cls.split('_', 1)[1] if cls.startswith('old') else cls
    clock = now + (3600 if kind == 'skewed' else 0)
    mtime = clock - (3600 if kind == 'frozen' else 20)
    v = {'saved': mtime - 60, 'boot': mtime - 10 * DAY, 'pause_end': 0, 'paused': 0}
    if kind == 'paused':
        v.update(saved=mtime - 7200, pause_end=mtime - DAY, paused=1)
    elif kind == 'booting':
        v.update(boot=mtime - 100, saved=mtime - 3700)
    elif kind == 'resuming':
        v.update(pause_end=mtime - 100, saved=mtime - 3700)
    elif kind == 'dead':
        v.update(saved=mtime - 3600)
    elif kind == 'unstarted':
        v.update(saved=None)
    elif kind == 'ahead':
        v.update(saved=mtime + 3600)
    moments = [m for m in (v['saved'], v['boot'] + BOOT_SLEEP, v['pause_end']) if m is not None]
    v['owed_since'] = '+Inf' if v['paused'] else max(moments)
    v['mtime'] = mtime
    # Published only while they hold, as cpuslack-report does.
    v['overdue'] = None if v['paused'] or mtime - max(moments) <= 3 * SAVE_INTERVAL else mtime - max(moments)
    v['ahead'] = None if v['paused'] or v['saved'] is None or v['saved'] - mtime <= SAVE_INTERVAL \
        else v['saved'] - mtime
    return v


def exposition(hosts, now):
    lines = {}

    def add(metric, labels, value):
        lines.setdefault(metric, []).append(f'{metric}{{{labels}}} {value}')

    for instance, cls, removable, cpus in hosts:
        _, release, _ = CLASSES[cls]
        base = f'instance="{instance}",job="node"'
        add('up', base, 1)
        if cls == 'missing':
            add(MTIME, f'file="/var/lib/prometheus/node-exporter/apt.prom",{base}', now - 600)
            continue
        v = host_values(cls, now)
        add(MTIME, f'file="{PROM_FILE}",{base}', v['mtime'])
        add('cpuslack_build_info', f'{base},version="{VERSIONS[release]}"', 1)
        if cls == 'no_answer':
            add('cpuslack_recommendation_ok', base, 0)
            continue
        add('cpuslack_recommendation_ok', base, 1)
        add('cpuslack_removable_cpus', base, removable)
        add('cpuslack_cpus', base, cpus)
        add('cpuslack_minimum_cpus', base, 1)
        add('cpuslack_certainty_seconds', base, 604800)
        add('cpuslack_next_cpu_streak_seconds', base, 3600 * (len(instance) % 100))
        add('cpuslack_low_total_usage_seconds', base, 0)
        if v['saved'] is not None:
            add('cpuslack_state_saved_timestamp_seconds', base, v['saved'])
        add('cpuslack_save_interval_seconds', base, SAVE_INTERVAL)
        add('cpuslack_monitoring_paused', base, v['paused'])
        if release == 'older':
            continue
        add('cpuslack_boot_time_sleep_seconds', base, BOOT_SLEEP)
        add('cpuslack_boot_timestamp_seconds', base, v['boot'])
        add('cpuslack_last_pause_end_timestamp_seconds', base, v['pause_end'])
        add('cpuslack_counters_reset', base, 0)
        if release == 'new':
            add('cpuslack_save_owed_since_timestamp_seconds', base, v['owed_since'])
            # The packaged configuration has the profile on since 0.17.0.
            add('cpuslack_profile_free_cpus', base, removable)
            add('cpuslack_profile_weeks_recorded', base, 2)
            for verdict in ('overdue', 'ahead'):
                if v[verdict] is not None:
                    add(f'cpuslack_save_{verdict}_seconds', base, v[verdict])
    text = []
    for metric, samples in lines.items():
        text.append(f'# TYPE {metric} gauge')
        text.extend(samples)
    return ('\n'.join(text) + '\n').encode()


def serve(hosts):
    """An HTTP server on 127.0.0.1 that serves the fleet's exposition; returns (server, port)."""
    cache = {}

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            now = int(time.time())
            if cache.get('now') != now:
                cache.update(now=now, body=exposition(hosts, now))
            body = cache['body']
            self.send_response(200)
            self.send_header('Content-Type', 'text/plain; version=0.0.4')
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, server.server_address[1]


def renamed(text, suffix):
    """A copy of a rules file whose groups, recorded series and alerts carry `suffix`."""
    text = re.sub(r'(- name: \S+)', rf'\1-{suffix}', text)
    text = re.sub(r'\b((?:instance|job|job_version):cpuslack_\w+:\w+)', rf'\1_{suffix}', text)
    return re.sub(r'(- alert: \w+)', rf'\1_{suffix}', text)


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class Prometheus:
    def __init__(self, binary, work, rule_files, target_port, interval, scrape_interval):
        self.port = free_port()
        config = work / 'prometheus.yml'
        config.write_text(json.dumps({
            'global': {'scrape_interval': f'{scrape_interval}s', 'scrape_timeout': '30s',
                       'evaluation_interval': f'{interval}s'},
            'rule_files': [str(f) for f in rule_files],
            'scrape_configs': [{'job_name': 'fleet', 'honor_labels': True,
                                'static_configs': [{'targets': [f'127.0.0.1:{target_port}']}]}],
        }))
        self.log = open(work / 'prometheus.log', 'w')
        self.process = subprocess.Popen(
            [binary, f'--config.file={config}', f'--storage.tsdb.path={work / "data"}',
             f'--web.listen-address=127.0.0.1:{self.port}', '--log.level=warn'],
            stdout=self.log, stderr=subprocess.STDOUT)

    def api(self, path, **params):
        url = f'http://127.0.0.1:{self.port}/api/v1/{path}'
        if params:
            url += '?' + urllib.parse.urlencode(params)
        with urllib.request.urlopen(url, timeout=30) as answer:
            return json.load(answer)['data']

    def query(self, expr):
        return self.api('query', query=expr)['result']

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


def wait_for_fleet(prom, hosts, deadline):
    while time.time() < deadline:
        if prom.process.poll() is not None:
            sys.exit(f'prometheus ended; see {prom.log.name}')
        try:
            up = prom.query('count(up{job="node"})')
            if up and int(float(up[0]['value'][1])) == len(hosts):
                return
        except OSError:
            pass
        time.sleep(1)
    sys.exit('the fleet was not scraped in time')


def evaluation_times(prom, evaluations, deadline):
    """The evaluation times of each group, and of each rule in it, leaving out
    the first two evaluations that see the fleet."""
    seen, times, rules = {}, {}, {}
    while time.time() < deadline:
        for group in prom.api('rules')['groups']:
            name, last = group['name'], group['lastEvaluation']
            if seen.get(name, last) != last:
                times.setdefault(name, []).append(group['evaluationTime'])
                for rule in group['rules']:
                    rules.setdefault(f'{name} {rule["name"]}', []).append(rule['evaluationTime'])
            seen[name] = last
        if times and all(len(t) >= evaluations + 2 for t in times.values()) and \
                len(times) == len(seen):
            return ({name: t[2:] for name, t in times.items()}, {name: t[2:] for name, t in rules.items()})
        time.sleep(1)
    sys.exit('not enough evaluations in time')


def expected(hosts):
    current = [h for h in hosts if CLASSES[h[1]][2] == 'current']
    by_verdict = {}
    for instance, cls, _, _ in hosts:
        by_verdict.setdefault(CLASSES[cls][2], set()).add(instance)
    return {
        'totals': {
            'job:cpuslack_removable_cpus:sum': sum(h[2] for h in current),
            'job:cpuslack_cpus:sum': sum(h[3] for h in current),
            'job:cpuslack_profile_free_cpus:sum': sum(h[2] for h in current),
            'job:cpuslack_hosts_current:count': len(current),
            'job:cpuslack_hosts_not_saving:count':
                len(by_verdict.get('not_saving', ())) + len(by_verdict.get('ahead', ())),
            'job:cpuslack_hosts_textfile_stale:count': len(by_verdict.get('stale', ())),
            'job:cpuslack_hosts_unjudged:count': len(by_verdict.get('unjudged', ())),
        },
        'sets': {
            'instance:cpuslack_recommendation_ok:current': by_verdict.get('current', set()),
            'instance:cpuslack_build_info:unjudged': by_verdict.get('unjudged', set()),
            'ALERTS{alertname="CpuslackNotSaving"}': by_verdict.get('not_saving', set()),
            'ALERTS{alertname="CpuslackSaveTimeAhead"}': by_verdict.get('ahead', set()),
            'ALERTS{alertname="CpuslackTextfileStale"}': by_verdict.get('stale', set()),
            'ALERTS{alertname="CpuslackNoAnswer"}': by_verdict.get('no_answer', set()),
            'ALERTS{alertname="CpuslackMetricsMissing"}': by_verdict.get('missing', set()),
        },
    }


def check(prom, hosts):
    """What the first rules file gives against what each class should; the list of differences."""
    want, wrong = expected(hosts), []
    for record, value in want['totals'].items():
        got = prom.query(record)
        values = [float(s['value'][1]) for s in got]
        if values != [value]:
            wrong.append(f'{record}: {values}, not [{value}]')
    for expr, instances in want['sets'].items():
        got = {s['metric']['instance'] for s in prom.query(expr)}
        for name, hosts_of in (('missing', instances - got), ('unexpected', got - instances)):
            if hosts_of:
                classes = sorted({h.rsplit('-', 1)[0] for h in hosts_of})
                wrong.append(f'{expr}: {len(hosts_of)} {name}, of classes {", ".join(classes)}')
    return wrong


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('--prometheus', required=True, help='the prometheus executable')
    parser.add_argument('--work', required=True, type=pathlib.Path, help='a directory to write in')
    parser.add_argument('--hosts', type=int, required=True)
    parser.add_argument('--interval', type=int, default=10, help='evaluation interval, seconds')
    # Scraping 10,000 hosts takes both CPUs of a small machine for a while; less
    # often than the rules run, it spoils fewer of their evaluations.
    parser.add_argument('--scrape-interval', type=int, default=60, help='seconds')
    parser.add_argument('--evaluations', type=int, default=14)
    parser.add_argument('--limit', type=int, default=900, help='seconds the run may take')
    parser.add_argument('rules', nargs='+', metavar='LABEL=FILE',
                        help='rules files; the first is checked, the others are renamed with their label')
    args = parser.parse_args()

    deadline = time.time() + args.limit
    args.work = args.work.resolve()
    hosts = fleet(args.hosts)
    args.work.mkdir(parents=True, exist_ok=True)
    labels, files = [], []
    for i, item in enumerate(args.rules):
        label, path = item.split('=', 1)
        text = pathlib.Path(path).read_text()
        target = args.work / f'{label}.rules.yml'
        target.write_text(text if i == 0 else renamed(text, label))
        labels.append(label)
        files.append(target)

    server, port = serve(hosts)
    prom = Prometheus(args.prometheus, args.work, files, port, args.interval, args.scrape_interval)
    try:
        wait_for_fleet(prom, hosts, deadline)
        times, rule_times = evaluation_times(prom, args.evaluations, deadline)
        wrong = check(prom, hosts)
    finally:
        prom.stop()
        server.shutdown()

    result = {'hosts': len(hosts), 'groups': {name: statistics.median(t) for name, t in times.items()},
              'evaluations': {name: len(t) for name, t in times.items()},
              'rules': {name: statistics.median(t) for name, t in rule_times.items()}, 'wrong': wrong}
    print(json.dumps(result))


if __name__ == '__main__':
    main()
