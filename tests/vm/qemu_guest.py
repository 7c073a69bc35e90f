"""One QEMU guest of the VM test: its command line, the monitor (QMP) through
which devices are plugged and unplugged, and the guest agent through which
commands run inside it. Standard library only."""

import base64
import json
import os
import socket
import subprocess
import time


class Channel:
    """A JSON line channel on a Unix socket (QMP and the guest agent speak
    the same framing: one JSON object per message)."""

    def __init__(self, path, timeout=30.0):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
        self.buffer = b""

    def send(self, message):
        # receive() leaves a short timeout behind; a large message (a file
        # sent to the guest) needs longer.
        self.sock.settimeout(120)
        self.sock.sendall(json.dumps(message).encode() + b"\n")

    def receive(self, timeout):
        """The next whole JSON object, or None when none came in time."""
        deadline = time.monotonic() + timeout
        decoder = json.JSONDecoder()
        while True:
            # The agent puts 0xFF before the answer to a sync; it is never part
            # of a JSON text.
            self.buffer = self.buffer.replace(b"\xff", b"").lstrip()
            if self.buffer:
                try:
                    text = self.buffer.decode("utf-8")
                    obj, end = decoder.raw_decode(text)
                    self.buffer = text[end:].encode()
                    return obj
                except (UnicodeDecodeError, json.JSONDecodeError):
                    pass  # not whole yet
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(1 << 20)
            except socket.timeout:
                return None
            if not chunk:
                raise ConnectionError("the channel closed")
            self.buffer += chunk

    def close(self):
        self.sock.close()


class GuestError(Exception):
    pass


class Guest:
    """A running guest: start() boots it, stop() powers it off."""

    def __init__(self, workdir, image, kernel, initrd, usb_devices, log_name):
        self.workdir = workdir
        self.image = image
        self.kernel = kernel
        self.initrd = initrd
        self.usb_devices = usb_devices
        self.console = os.path.join(workdir, log_name)
        self.qmp_path = os.path.join(workdir, "qmp.sock")
        self.qga_path = os.path.join(workdir, "qga.sock")
        self.process = None
        self.qmp = None
        self.qga = None
        self.sync_id = 1000

    # ---- Life ----

    def command_line(self):
        # Software emulation, as on CI, unless STATION_VM_ACCEL=kvm asks for
        # the host's own (quicker rounds while a check is being written).
        if os.environ.get("STATION_VM_ACCEL") == "kvm":
            accel = ["-accel", "kvm", "-cpu", "host"]
        else:
            accel = ["-accel", "tcg,thread=multi", "-cpu", "max"]
        args = [
            "qemu-system-x86_64",
            "-machine", "q35", *accel,
            "-smp", "2", "-m", "2048",
            "-display", "none", "-nodefaults", "-no-user-config",
            "-serial", "file:" + self.console,
            "-kernel", self.kernel, "-initrd", self.initrd,
            "-append", "root=/dev/vda rw console=ttyS0 panic=-1 loglevel=4 "
                       "systemd.show_status=1 net.ifnames=0",
            "-drive", "file=%s,if=virtio,format=raw,cache=unsafe" % self.image,
            "-nic", "none",
            "-qmp", "unix:%s,server=on,wait=off" % self.qmp_path,
            "-chardev", "socket,path=%s,server=on,wait=off,id=qga0" % self.qga_path,
            "-device", "virtio-serial-pci,id=vser0",
            "-device", "virtserialport,chardev=qga0,name=org.qemu.guest_agent.0",
            "-device", "qemu-xhci,id=xhci,addr=0x5",
            # One display per station, at fixed addresses: the VGA card for
            # station 0, and two graphics devices more that an administrator
            # gives to the seats of stations 1 and 2 (the kernel's bochs
            # driver makes a DRM card of each). Each station's keyboard and
            # mouse are bound to its display, so that input-send-event and
            # screendump name a station by its display; and a silent sound
            # back end for a plugged usb-audio.
            "-device", "VGA,id=video0,addr=0x4",
            "-device", "bochs-display,id=video1,addr=0x6",
            "-device", "bochs-display,id=video2,addr=0x7",
            "-audiodev", "none,id=audio0",
            "-no-reboot",
        ]
        for dev in self.usb_devices:
            args += ["-device", dev]
        return args

    def start(self, timeout=300):
        for path in (self.qmp_path, self.qga_path):
            if os.path.exists(path):
                os.unlink(path)
        self.started = time.monotonic()
        self.process = subprocess.Popen(self.command_line(), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL,
                                        stderr=open(self.console + ".qemu", "w"))
        self.qmp = Channel(self.qmp_path)
        self.qmp.receive(30)  # the greeting
        self.monitor("qmp_capabilities")
        self.qga = Channel(self.qga_path)
        self.wait_for_agent(timeout)
        self.boot_seconds = time.monotonic() - self.started

    def wait_for_agent(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise GuestError("qemu ended during boot (see %s)" % self.console)
            try:
                self.agent_sync(5)
                return
            except GuestError:
                pass
        raise GuestError("the guest agent did not answer within %d s" % timeout)

    def stop(self, timeout=300):
        """Powers the guest off as a person would, and waits for QEMU to end."""
        if self.process is None:
            return
        try:
            self.run("systemctl poweroff", check=False, timeout=30, wait=False)
        except (GuestError, OSError):
            pass
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.close_channels()

    def kill(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.close_channels()

    def close_channels(self):
        for channel in (self.qmp, self.qga):
            if channel is not None:
                channel.close()
        self.qmp = self.qga = None
        self.process = None

    # ---- The monitor ----

    def monitor(self, command, **arguments):
        message = {"execute": command}
        if arguments:
            message["arguments"] = arguments
        self.qmp.send(message)
        while True:
            reply = self.qmp.receive(60)
            if reply is None:
                raise GuestError("QMP %s: no answer" % command)
            if "event" in reply:
                continue
            if "error" in reply:
                raise GuestError("QMP %s: %s" % (command, reply["error"].get("desc")))
            return reply.get("return")

    def plug(self, driver, port, dev_id, **properties):
        self.monitor("device_add", driver=driver, bus="xhci.0", port=port, id=dev_id,
                     **properties)

    def unplug(self, dev_id):
        self.monitor("device_del", id=dev_id)

    def press_key(self, display, key="a"):
        """A key pressed and released on the keyboard bound to DISPLAY
        ("video2"): input-send-event names the display, not the keyboard."""
        events = lambda down: [{"type": "key", "data": {"down": down, "key": {
            "type": "qcode", "data": key}}}]
        self.monitor("input-send-event", device=display, events=events(True))
        time.sleep(0.05)
        self.monitor("input-send-event", device=display, events=events(False))

    def move_pointer(self, display, x, y):
        """The tablet bound to DISPLAY moved to X, Y (fractions of the
        screen, from its top left corner)."""
        scale = 0x7FFF  # QEMU's absolute axes run from 0 to 0x7fff
        self.monitor("input-send-event", device=display, events=[
            {"type": "abs", "data": {"axis": "x", "value": int(x * scale)}},
            {"type": "abs", "data": {"axis": "y", "value": int(y * scale)}}])

    # ---- The guest agent ----

    def agent(self, command, timeout=60, **arguments):
        message = {"execute": command}
        if arguments:
            message["arguments"] = arguments
        self.qga.send(message)
        reply = self.qga.receive(timeout)
        if reply is None:
            raise GuestError("guest agent %s: no answer" % command)
        if "error" in reply:
            raise GuestError("guest agent %s: %s" % (command, reply["error"].get("desc")))
        return reply.get("return")

    def agent_sync(self, timeout):
        """Drops whatever an earlier, abandoned exchange left in the channel."""
        self.sync_id += 1
        # A 0xFF byte resets the agent's parser, whatever half a message an
        # abandoned exchange (or one sent before the agent listened) left.
        self.qga.sock.settimeout(120)
        self.qga.sock.sendall(b"\xff")
        self.qga.send({"execute": "guest-sync-delimited", "arguments": {"id": self.sync_id}})
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            reply = self.qga.receive(max(0.1, deadline - time.monotonic()))
            if reply is None:
                break
            if reply.get("return") == self.sync_id:
                return
        raise GuestError("guest agent: no answer to sync")

    def run(self, script, check=True, timeout=300, stdin=None, wait=True):
        """Runs a shell script in the guest as root; returns (status, stdout, stderr)."""
        arguments = {"path": "/bin/sh", "arg": ["-c", script], "capture-output": True}
        if stdin is not None:
            arguments["input-data"] = base64.b64encode(stdin).decode()
        pid = self.agent("guest-exec", **arguments)["pid"]
        if not wait:
            return pid
        status, out, err = self.wait_exec(pid, timeout, script)
        if check and status != 0:
            raise GuestError("guest command failed (%s): %s\n%s%s" % (status, script[:200], out, err))
        return status, out, err

    def wait_exec(self, pid, timeout=300, what="a command"):
        """Waits for a command started by run(wait=False): (status, stdout, stderr)."""
        deadline = time.monotonic() + timeout
        pause = 0.05
        while True:
            state = self.agent("guest-exec-status", pid=pid)
            if state.get("exited"):
                break
            if time.monotonic() > deadline:
                raise GuestError("guest command timed out: %s" % what[:80])
            time.sleep(pause)
            pause = min(pause * 1.5, 0.5)
        out = base64.b64decode(state.get("out-data", "")).decode("utf-8", "replace")
        err = base64.b64decode(state.get("err-data", "")).decode("utf-8", "replace")
        return state.get("exitcode", -state.get("signal", 1)), out, err

    def write_file(self, path, data, mode="0644"):
        self.run("umask 077; cat > '%s' && chmod %s '%s'" % (path, mode, path), stdin=data)

    def guest_time(self):
        """The guest's clock minus the host's, in seconds, from one agent round trip."""
        before = time.time()
        guest_ns = self.agent("guest-get-time")
        after = time.time()
        return guest_ns / 1e9 - (before + after) / 2
