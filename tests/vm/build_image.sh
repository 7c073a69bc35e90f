#!/usr/bin/env bash
# Makes the guest of the VM test: a plain Debian system from Debian's own
# packages (systemd, udev, logind, Debian's kernel, a display manager), with
# nothing of ours in it, as a raw ext4 image beside the kernel and initramfs
# that boot it.
#
#   tests/vm/build_image.sh OUT_DIR [RELEASE]
#
# RELEASE is the Debian release of the guest (bookworm, the default; also
# STATION_VM_RELEASE). OUT_DIR receives root.img, vmlinuz and initrd.img. The
# image depends only on this script, the release and Debian's archive, so it
# is cached under $STATION_VM_CACHE (default /var/cache/stations-vm) by the
# release and this script's own hash: a machine that keeps the cache builds
# each release's image once. Needs root (mmdebstrap and mke2fs keep the files'
# owners) and the host's apt sources, which the guest gets too, for its own
# release.
set -euo pipefail

out=${1:?usage: build_image.sh OUT_DIR [RELEASE]}
release=${2:-${STATION_VM_RELEASE:-bookworm}}
[[ $release =~ ^[a-z]+$ ]] || { echo "vm: no such Debian release: $release" >&2; exit 1; }
cache=${STATION_VM_CACHE:-/var/cache/stations-vm}
key=$( (cat "$0"; echo "$release") | sha256sum | cut -c1-16)
cached=$cache/base-$release-$key

if [[ -s $cached/root.img && -s $cached/vmlinuz && -s $cached/initrd.img ]]; then
  echo "vm: guest image from the cache ($cached)"
else
  echo "vm: building the guest image (Debian $release, from Debian's packages)"
  mkdir -p "$cache"
  # Older images of this release, from other script versions, are of no use
  # any more, nor those named before images had a release; another release's
  # image stays.
  find "$cache" -mindepth 1 -maxdepth 1 \( -name "base-$release-*" ! -name "base-$release-$key" \
    -o -regex '.*/base-[0-9a-f]*' \) -exec rm -rf {} +
  work=$(mktemp -d "$cache/build.XXXXXX")
  chmod 755 "$work"  # apt downloads as _apt into it
  trap 'rm -rf "$work"' EXIT

  # The guest reads the same archive the host does, for its own release:
  # the host's release name in its sources becomes the guest's.
  host_release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  sources=()
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ -s $f ]] && grep -qE '^[[:space:]]*(deb|Types:)' "$f" || continue
    copy=$work/${f##*/}
    if [[ -n $host_release && $host_release != "$release" ]]; then
      sed -E "s/\\b$host_release(-|\\b)/$release\\1/g" "$f" >"$copy"
    else
      cp "$f" "$copy"
    fi
    sources+=("$copy")
  done
  ((${#sources[@]})) || { echo "vm: the host has no apt sources" >&2; exit 1; }

  # systemd with udev and logind, dbus for logind, Debian's kernel, and
  # the guest agent through which the test runs commands in the guest.
  packages=systemd,systemd-sysv,udev,dbus,libpam-systemd,kmod,procps,
  packages+=linux-image-amd64,initramfs-tools,qemu-guest-agent,
  # A stock X server for the seats, one per seat: no screen needed (the
  # dummy video driver), libinput for the devices udev gives its seat, and
  # xinput to ask a running server which devices it has.
  packages+=xserver-xorg-core,xserver-xorg-video-dummy,xserver-xorg-input-libinput,xinput,
  # What a person at a station sees: the display manager and its GTK greeter
  # on every seat, a font for it and for a terminal on the screen, and the
  # drivers of the links' worked X configuration (evdev for a keyboard,
  # mouse for a mouse node).
  # The test starts the display manager itself once the seats are set up.
  packages+=lightdm,lightdm-gtk-greeter,fonts-dejavu-core,xterm,
  packages+=xserver-xorg-input-evdev,xserver-xorg-input-mouse,
  # libinput's own tools (a libinput context per seat, as a compositor
  # has), uinput devices, and the administrator's configuration tool.
  packages+=libinput-tools,evemu-tools,ansible-core
  mmdebstrap --variant=minbase --include="$packages" \
    --customize-hook='echo stations-vm > "$1/etc/hostname"' \
    --customize-hook='printf "/dev/vda / ext4 rw,errors=remount-ro 0 1\n" > "$1/etc/fstab"' \
    --customize-hook='chroot "$1" passwd -d root >/dev/null' \
    --customize-hook='chroot "$1" systemctl mask getty@tty1.service serial-getty@ttyS0.service e2scrub_reap.service >/dev/null 2>&1 || true' \
    --customize-hook='mkdir -p "$1/var/log/journal"' \
    --customize-hook='chroot "$1" systemctl disable lightdm.service >/dev/null' \
    "$release" "$work/root" "${sources[@]}"

  cp -L "$work/root/vmlinuz" "$work/vmlinuz"
  cp -L "$work/root/initrd.img" "$work/initrd.img"
  # The image keeps a good margin for the package, the logs and the journal.
  size_mb=$(($(du -sm "$work/root" | cut -f1) + 768))
  mke2fs -q -t ext4 -L stations-root -d "$work/root" "$work/root.img" "${size_mb}M"
  rm -rf "$work/root"
  rm -rf "$cached"
  mkdir -p "$cached"
  mv "$work/root.img" "$work/vmlinuz" "$work/initrd.img" "$cached/"
fi

mkdir -p "$out"
cp --sparse=always "$cached/root.img" "$out/root.img"
cp "$cached/vmlinuz" "$cached/initrd.img" "$out/"
