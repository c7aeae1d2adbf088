// A test of a program's parts on a booted PC: the program's variables as at load, the board as the
// DOS prompt leaves it, and the layer attached to it for the test's length.
#pragma once

#include <gtest/gtest.h>

#include "pc/host/pc_host.h"
#include "program_reset.h"
#include "vpc/board.h"
#include "vpc/machine.h"

class ProgramBoard : public ::testing::Test {
  protected:
    void SetUp() override {
        program_reset::as_loaded();
        board.boot();
        pc_host::attach(&board.machine());
    }
    void TearDown() override { pc_host::attach(nullptr); }
    vpc::Machine& machine() { return board.machine(); }

    vpc::Board board;
};
