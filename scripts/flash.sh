#!/usr/bin/env bash
# Flashes a firmware image with the dialog's command vector (filled in with the loader).
echo "The loader is not built yet; the image tools are in build/default/bin." >&2
ls build/default/bin 2>/dev/null || true
exit 1
