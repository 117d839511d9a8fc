#!/usr/bin/python3
"""Writes a small ONNX model for runtime tests.

Input x: float [N,3].  Outputs: y = 2x (float [N,3]), n = Shape(x) (int64 [2]),
h = Cast(x, float16) (float16 [N,3]).

Usage: make_probe_model.py OUT_PATH
"""
import sys

import onnx
from onnx import TensorProto, helper


def main(path):
    two = helper.make_tensor("two", TensorProto.FLOAT, [], [2.0])
    nodes = [helper.make_node("Mul", ["x", "two"], ["y"]),
             helper.make_node("Shape", ["x"], ["n"]),
             helper.make_node("Cast", ["x"], ["h"], to=TensorProto.FLOAT16)]
    graph = helper.make_graph(
        nodes, "probe",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, ["batch", 3])],
        [helper.make_tensor_value_info("y", TensorProto.FLOAT, ["batch", 3]),
         helper.make_tensor_value_info("n", TensorProto.INT64, [2]),
         helper.make_tensor_value_info("h", TensorProto.FLOAT16, ["batch", 3])],
        [two])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


if __name__ == "__main__":
    main(sys.argv[1])
