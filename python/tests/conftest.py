import os

import pytest


def pytest_addoption(parser):
    parser.addoption("--build-dir", default=os.path.join(os.path.dirname(__file__), "..", "..", "build"))
    parser.addoption("--data-dir", default=os.path.join(os.path.dirname(__file__), "..", "..", "..", "shared", "data"))


@pytest.fixture(scope="session")
def build_dir(request):
    return os.path.abspath(request.config.getoption("--build-dir"))


@pytest.fixture(scope="session")
def data_dir(request):
    return os.path.abspath(request.config.getoption("--data-dir"))


@pytest.fixture(scope="session")
def source_dir():
    return os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
