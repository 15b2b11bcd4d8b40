"""The Python module's build: CMake builds the native half, as it does for
every other part of the project; setuptools packs it with the Python half."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def refuse_without_what_an_offline_build_needs():
    """An offline build (--no-build-isolation) takes its tools from this
    interpreter: said in one line where it lacks them, not in a traceback."""
    import setuptools

    missing = []
    try:
        import pybind11  # noqa: F401
    except ImportError:
        missing.append("pybind11")
    # bdist_wheel is setuptools' own from 70.1 on; before, the wheel package's.
    if tuple(int(p) for p in re.findall(r"\d+", setuptools.__version__)[:2]) < (70, 1):
        try:
            import wheel  # noqa: F401
        except ImportError:
            missing.append("wheel")
    if missing:
        sys.exit("archunpack: %s lacks %s for an offline build; README's way uses Debian's /usr/bin/python3 "
                 "with python3-pybind11, pybind11-dev and python3-wheel" % (sys.executable, " and ".join(missing)))


refuse_without_what_an_offline_build_needs()


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(archunpack VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        subprocess.run(
            ["cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
             "-DARCHUNPACK_BUILD_TESTS=OFF", "-DARCHUNPACK_BUILD_DEMO=OFF",
             "-DPython_EXECUTABLE=" + sys.executable],
            check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "archunpack_python"], check=True)
        built = next((build / "python" / "archunpack").glob("_archunpack*" + os.path.splitext(
            self.get_ext_filename(ext.name))[1]))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=project_version(),
    packages=["archunpack"],
    package_dir={"archunpack": "python/archunpack"},
    package_data={"archunpack": ["__init__.pyi", "py.typed"]},
    ext_modules=[Extension("archunpack._archunpack", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
