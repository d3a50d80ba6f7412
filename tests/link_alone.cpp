// SPDX-License-Identifier: Apache-2.0
// The program each layer is linked into alone (see CMakeLists.txt): it does nothing; the link is
// the test.
int main()
{
    return 0;
}
