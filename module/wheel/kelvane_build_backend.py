"""The build backend of `pip install .`: setuptools' own, with the project's build settings taken from pip's
--config-settings (pip install --config-settings KELVANE_RD_PASSWORD=... .) as well as from the environment.

setup.py reads the settings from the environment and hands them to CMake; this wrapper only moves the ones given as
config settings there, so that both ways reach the same place. Only wheels are offered: the sources of a CMake
project do not travel in a setuptools sdist.
"""

import os

from setuptools import build_meta as _setuptools

# The settings of the README's "Build settings" table that concern the module.
BUILD_SETTINGS = ("KELVANE_RD_PASSWORD",)


def _take_settings(config_settings):
    """Moves the project's settings out of config_settings into the environment; returns the rest for setuptools."""
    rest = dict(config_settings or {})
    for name in BUILD_SETTINGS:
        if name in rest:
            value = rest.pop(name)
            if not isinstance(value, str):
                raise ValueError(f"build setting {name} given more than once")
            os.environ[name] = value
    unknown = [name for name in rest if name.startswith("KELVANE_")]
    if unknown:
        raise ValueError(f"unknown build setting {', '.join(unknown)} (known: {', '.join(BUILD_SETTINGS)})")
    return rest or None


def get_requires_for_build_wheel(config_settings=None):
    return _setuptools.get_requires_for_build_wheel(_take_settings(config_settings))


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    return _setuptools.prepare_metadata_for_build_wheel(metadata_directory, _take_settings(config_settings))


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _setuptools.build_wheel(wheel_directory, _take_settings(config_settings), metadata_directory)
